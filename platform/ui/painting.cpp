// UI painting: every widget to draw operations (images, sliced and filled sprites, text, input
// fields, dropdowns, sliders, joysticks), overlap-aware batching of those operations, and one pass
// per screen canvas in sort order.
#include "platform/ui/ui_service.h"

#include <algorithm>
#include <cmath>

#include "platform/core/log.h"
#include "platform/render/font.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_detail.h"

namespace rb {

using ui_detail::comp;
using ui_detail::split_alignment;

namespace {

render::Color rc(Color c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

namespace {

struct Op {
  render::Rect bounds;
  uint32_t texture;
  std::function<void(render::DrawList&, int order)> emit;
};

struct Painter {
  RenderService& rs;
  render::Font& regular;
  render::Font& bold;
  const render::Atlas& atlas;
  double time;
  std::vector<Op> ops;
  std::vector<Op> top;  // drawn over everything of the canvas (open dropdown lists)

  uint32_t atlas_id() const { return atlas.texture() ? atlas.texture()->id() : 0; }

  void image(const std::string& sprite, const render::Rect& r, Color col, bool sliced, std::vector<Op>& out) {
    const render::SpriteFrame* f = sprite.empty() ? &atlas.white() : &atlas.get(sprite);
    out.push_back({r, atlas_id(), [f, r, col, sliced](render::DrawList& l, int order) {
                     l.image(*f, r, {rc(col), order, 0, nullptr}, sliced ? 1.0f : 0.0f);
                   }});
  }

  void text(const std::string& s, const render::Rect& r, float size, Color col, const std::string& align, bool b,
            bool outline, bool wrap, std::vector<Op>& out) {
    if (s.empty() || size <= 0) return;
    render::Font& f = b ? bold : regular;
    int va = 1, ha = 1;
    split_alignment(align, va, ha);
    // Lines: explicit breaks, then word wrap to the rectangle's width.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= s.size()) {
      const size_t nl = s.find('\n', start);
      std::string para = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (wrap && f.measure(para, size) > r.w && r.w > 0) {
        std::string cur;
        size_t i = 0;
        while (i < para.size()) {
          size_t sp = para.find(' ', i);
          std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i + 1);
          if (!cur.empty() && f.measure(cur + word, size) > r.w) {
            lines.push_back(cur);
            cur.clear();
          }
          cur += word;
          i = sp == std::string::npos ? para.size() : sp + 1;
        }
        lines.push_back(cur);
      } else {
        lines.push_back(para);
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    const float lh = size * 1.2f;
    const float block = lh * static_cast<float>(lines.size());
    float top_y = va == 2 ? r.y + r.h : va == 0 ? r.y + block : r.y + (r.h + block) / 2;
    const auto ta = ha == 0 ? render::TextAlign::left : ha == 2 ? render::TextAlign::right : render::TextAlign::center;
    const float x = ha == 0 ? r.x : ha == 2 ? r.x + r.w : r.x + r.w / 2;
    const uint32_t tex = f.texture()->id();
    for (const auto& line : lines) {
      const float cy = top_y - lh / 2;
      render::Font* fp = &f;
      out.push_back({r, tex, [fp, line, x, cy, size, col, ta, outline](render::DrawList& l, int order) {
                       if (outline) {
                         const float o = std::max(1.0f, size * 0.06f);
                         const render::DrawStyle rim{render::Color{0.07f, 0.08f, 0.13f, 0.9f * col.a}, order, 0, nullptr};
                         for (glm::vec2 d : {glm::vec2{o, 0}, glm::vec2{-o, 0}, glm::vec2{0, o}, glm::vec2{0, -o}})
                           l.text(*fp, line, glm::vec2{x, cy} + d, size, rim, ta, render::TextBaseline::middle);
                       }
                       l.text(*fp, line, {x, cy}, size, {rc(col), order, 0, nullptr}, ta, render::TextBaseline::middle);
                     }});
      top_y -= lh;
    }
  }

  void widget(GameObject& o, const render::Rect& r) {
    Color tint{1, 1, 1, 1};
    if (auto* b = comp<Button>(o); b && b->is_active_and_enabled()) {
      if (!b->interactable) tint = {0.6f, 0.6f, 0.65f, 0.8f};
      else if (b->pressed) tint = {0.78f, 0.78f, 0.8f, 1};
      else if (b->hovered) tint = {1.08f, 1.08f, 1.08f, 1};
    }
    auto mul = [](Color a, Color b) { return Color{a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; };
    if (auto* im = comp<Image>(o); im && im->is_active_and_enabled()) {
      const Color col = mul(im->color, tint);
      render::Rect rr = r;
      const render::SpriteFrame& f = im->sprite.empty() ? atlas.white() : atlas.get(im->sprite);
      if (im->preserve_aspect && f.size.x > 0 && f.size.y > 0) {
        const float k = std::min(r.w / f.size.x, r.h / f.size.y);
        rr = {r.x + (r.w - f.size.x * k) / 2, r.y + (r.h - f.size.y * k) / 2, f.size.x * k, f.size.y * k};
      }
      if (im->image_type == "filled") {
        const auto m = im->fill_method == "horizontal" ? render::FillMethod::horizontal
                       : im->fill_method == "vertical" ? render::FillMethod::vertical : render::FillMethod::radial;
        const float amount = im->fill_amount;
        const render::SpriteFrame* fp = &f;
        ops.push_back({rr, atlas_id(), [fp, rr, amount, m, col](render::DrawList& l, int order) {
                         l.image_filled(*fp, rr, amount, m, {rc(col), order, 0, nullptr});
                       }});
      } else {
        const bool has_border = f.border.x > 0 || f.border.y > 0 || f.border.z > 0 || f.border.w > 0;
        const bool sliced = im->image_type == "sliced" || (im->image_type == "auto" && has_border);
        image(im->sprite, rr, col, sliced, ops);
      }
    }
    if (auto* raw = comp<RawImage>(o); raw && raw->is_active_and_enabled() && raw->texture) {
      auto tex = raw->texture;
      const Color col = raw->color;
      ops.push_back({r, tex->id(), [tex, r, col](render::DrawList& l, int order) {
                       l.texture(*tex, r, {rc(col), order, 0, nullptr});
                     }});
    }
    if (auto* s = comp<Slider>(o); s && s->is_active_and_enabled()) {
      image(s->background, r, {1, 1, 1, 1}, true, ops);
      const float t = s->normalized();
      if (t > 0) {
        const float minw = std::min(r.w, r.h);  // keep the rounded ends whole
        image(s->fill, {r.x, r.y, std::max(minw, r.w * t), r.h}, s->fill_color, true, ops);
      }
    }
    if (auto* t = comp<Text>(o); t && t->is_active_and_enabled())
      text(t->text, r, t->font_size, t->color, t->alignment, t->bold, t->outline, t->wrap, ops);
    if (auto* f = comp<InputField>(o); f && f->is_active_and_enabled()) {
      const render::Rect in{r.x + 16, r.y, std::max(0.0f, r.w - 32), r.h};
      const bool empty = f->text.empty();
      render::Font& font = regular;
      const float room = in.w - 6;
      // The window of the text that fits, kept over the caret: from its start, or as much before the
      // caret as fits.
      size_t from = 0, to = f->text.size();
      const size_t caret = f->caret();
      if (!empty) {
        while (from < caret && font.measure(f->text.substr(from, caret - from), f->font_size) > room) {
          size_t i = from;
          render::decode_utf8(f->text, i);
          from = i;
        }
        while (to > caret && font.measure(f->text.substr(from, to - from), f->font_size) > room) {
          size_t i = to - 1;
          while (i > caret && (static_cast<unsigned char>(f->text[i]) & 0xc0) == 0x80) --i;
          to = i;
        }
      }
      const std::string shown = empty ? f->placeholder : f->text.substr(from, to - from);
      auto x_at = [&](size_t at) {
        at = std::clamp(at, from, to);
        return in.x + font.measure(f->text.substr(from, at - from), f->font_size);
      };
      if (f->focused() && f->selection_start() != f->selection_end()) {
        const float x0 = x_at(f->selection_start()), x1 = x_at(f->selection_end());
        image("", {x0, r.y + r.h * 0.18f, x1 - x0, r.h * 0.64f}, {0.24f, 0.48f, 0.98f, 0.35f}, false, ops);
      }
      text(shown, in, f->font_size, empty ? f->placeholder_color : f->text_color, "middle_left", false, false, false, ops);
      if (f->focused() && std::fmod(time, 1.0) < 0.55) {
        const float cx = (empty ? in.x : x_at(caret)) + 2;
        const render::Rect caret_rect{cx, r.y + r.h * 0.22f, 3, r.h * 0.56f};
        image("", caret_rect, f->text_color, false, ops);
      }
    }
    if (auto* d = comp<Dropdown>(o); d && d->is_active_and_enabled()) {
      text(d->caption_text, {r.x + 18, r.y, r.w - 60, r.h}, d->font_size, {1, 1, 1, 1}, "middle_left", true, false,
           false, ops);
      image("icon_down", {r.x + r.w - 44, r.y + r.h / 2 - 14, 28, 28}, {1, 1, 1, 0.9f}, false, ops);
      if (d->expanded()) {
        const float rowh = std::max(40.0f, r.h * 0.85f);
        const float n = static_cast<float>(d->options.size());
        const bool up = r.y - rowh * n - 8 < 0;
        const render::Rect panel{r.x, up ? r.y + r.h + 4 : r.y - rowh * n - 12, r.w, rowh * n + 8};
        image("panel", panel, {1, 1, 1, 1}, true, top);
        for (size_t i = 0; i < d->options.size(); ++i) {
          const render::Rect row{panel.x + 4, panel.y + panel.h - 4 - rowh * static_cast<float>(i + 1), panel.w - 8, rowh};
          if (static_cast<int>(i) == d->value) image("", {row.x + 4, row.y + 3, row.w - 8, row.h - 6}, {0.24f, 0.48f, 0.98f, 0.55f}, false, top);
          text(d->options[i], {row.x + 18, row.y, row.w - 24, row.h}, d->font_size, {1, 1, 1, 1}, "middle_left", false,
               false, false, top);
        }
      }
    }
  }

  void joystick(const Joystick& j, const render::Rect& zone) {
    const Vec2 c = j.held() ? j.base() : Vec2{zone.x + zone.w * j.rest.x, zone.y + zone.h * j.rest.y};
    const Vec2 k = c + j.value() * j.radius;
    const float b = j.radius * 2.1f, n = j.radius * 1.05f;
    const Color a{1, 1, 1, j.held() ? 1.0f : 0.55f};
    image(j.base_sprite, {c.x - b / 2, c.y - b / 2, b, b}, a, false, ops);
    image(j.knob_sprite, {k.x - n / 2, k.y - n / 2, n, n}, a, false, ops);
  }

  void walk(GameObject& o) {
    if (!o.active_in_hierarchy()) return;
    if (auto* j = comp<Joystick>(o); j && j->is_active_and_enabled())
      if (auto* rt = comp<RectTransform>(o)) joystick(*j, rt->rect);
    auto* rt = comp<RectTransform>(o);
    if (rt) widget(o, rt->rect);
    for (Transform* ch : o.transform().children()) walk(ch->game_object());
  }

  // Overlap-aware batching: an element sits one level above the highest earlier element it
  // overlaps with another texture, and level with same-texture ones. Elements that touch
  // nothing stay at level 0, so a screen of buttons and labels comes out in two or three draws
  // while a panel over the lobby still covers the lobby's text.
  void emit(render::DrawList& l) {
    std::vector<Op> all = std::move(ops);
    const size_t first_top = all.size();
    for (auto& t : top) all.push_back(std::move(t));
    std::vector<int> level(all.size(), 0);
    for (size_t i = 0; i < all.size(); ++i) {
      int lv = 0;
      for (size_t j = 0; j < i; ++j)
        if (all[i].bounds.overlaps(all[j].bounds) || (i >= first_top && j < first_top))
          lv = std::max(lv, level[j] + (all[i].texture == all[j].texture && !(i >= first_top && j < first_top) ? 0 : 1));
      level[i] = lv;
    }
    for (size_t i = 0; i < all.size(); ++i) all[i].emit(l, level[i]);
  }
};

}  // namespace

void UiService::draw(render::Renderer& r, glm::ivec2 screen) {
  // Laid out again: the frame's starts and updates may have made, moved or hidden widgets since
  // the input was routed, and a scene's first drawn frame must already be its finished one.
  layout();
  RenderService& rs = RenderService::of(*world_);
  Painter p{rs, rs.font(false), rs.font(true), rs.atlas(), world_->time(), {}, {}};
  render::DrawList list;
  // World canvases first: filmed by the main camera over the arena.
  if (Camera* main = rs.main_camera()) {
    for (Canvas* c : canvases_) {
      if (!c->is_active_and_enabled() || c->render_mode != "world") continue;
      list.clear();
      list.set_white(p.atlas.white());
      const Mat4 m = glm::scale(c->transform().local_to_world(), Vec3(c->world_scale, c->world_scale, 1));
      list.set_pixels_per_unit(static_cast<float>(screen.y) / (2 * main->size) * c->world_scale);
      p.ops.clear();
      p.top.clear();
      p.walk(c->game_object());
      list.set_transform(glm::mat3(glm::vec3(m[0][0], m[0][1], 0), glm::vec3(m[1][0], m[1][1], 0), glm::vec3(m[3][0], m[3][1], 1)));
      p.emit(list);
      render::Camera v = main->view();
      v.clear = render::ClearMode::nothing;
      r.render(v, list);
    }
  }
  for (Canvas* c : sorted_screen_canvases()) {
    list.clear();
    list.set_white(p.atlas.white());
    list.set_pixels_per_unit(c->scale);
    p.ops.clear();
    p.top.clear();
    p.walk(c->game_object());
    p.emit(list);
    render::Camera cam;
    cam.position = {c->size.x / 2, c->size.y / 2, -10};
    cam.ortho_size = c->size.y / 2;
    cam.clear = render::ClearMode::nothing;
    r.render(cam, list);
  }
}

}  // namespace rb

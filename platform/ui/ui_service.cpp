// Index of this file:
//   [layout]   rectangles from anchors and layout groups
//   [drawing]  widgets to draw operations, overlap-aware batching, per-canvas passes
//   [input]    pointer, touches, focus, typing, automation clicks
#include "platform/ui/ui_service.h"

#include <algorithm>
#include <cmath>

#include "platform/core/log.h"
#include "platform/render/font.h"
#include "platform/render/system/render_service.h"

namespace rb {

namespace {

render::Color rc(Color c) { return {c.r, c.g, c.b, c.a}; }

template <class T>
T* comp(const GameObject& o) {
  return o.get_component<T>();
}

// The widget a press on `o` belongs to: `o` or its nearest ancestor that takes clicks.
GameObject* clickable(GameObject* o) {
  // The nearest enabled control decides. A button, field or dropdown that is not interactable ends
  // the climb with null, so the press cannot fall through to a clickable ancestor; a slider that
  // is not interactable is passed over, as is a control that is switched off.
  for (; o != nullptr; o = o->transform().parent() ? &o->transform().parent()->game_object() : nullptr) {
    if (auto* b = comp<Button>(*o); b && b->is_active_and_enabled()) return b->interactable ? o : nullptr;
    if (auto* f = comp<InputField>(*o); f && f->is_active_and_enabled()) return f->interactable ? o : nullptr;
    if (auto* d = comp<Dropdown>(*o); d && d->is_active_and_enabled()) return d->interactable ? o : nullptr;
    if (auto* s = comp<Slider>(*o); s && s->is_active_and_enabled() && s->interactable) return o;
    if (auto* j = comp<Joystick>(*o); j && j->is_active_and_enabled()) return o;
  }
  return nullptr;
}

// Decides whether an object can catch a pointer in hit(). Images and texts count only while
// enabled with raycast_target set. A Button, InputField, Dropdown or Joystick counts by being
// present, even with no picture of its own, and a Slider only while interactable.
bool raycast_target(const GameObject& o) {
  if (auto* i = comp<Image>(o); i && i->is_active_and_enabled() && i->raycast_target) return true;
  if (auto* r = comp<RawImage>(o); r && r->is_active_and_enabled() && r->raycast_target) return true;
  if (auto* t = comp<Text>(o); t && t->is_active_and_enabled() && t->raycast_target) return true;
  return comp<Button>(o) || comp<InputField>(o) || comp<Dropdown>(o) || comp<Joystick>(o) ||
         (comp<Slider>(o) && comp<Slider>(o)->interactable);
}

// Turns an alignment name into indices: v is 2 for upper, 1 for middle, 0 for lower, and h is 0
// for left, 1 for centre, 2 for right. Unrecognised parts fall to the middle, so "middle_left"
// gives 1 and 0, and an empty string gives 1 and 1.
void split_alignment(const std::string& a, int& v, int& h) {
  v = a.rfind("upper", 0) == 0 ? 2 : a.rfind("lower", 0) == 0 ? 0 : 1;
  h = a.find("left") != std::string::npos ? 0 : a.find("right") != std::string::npos ? 2 : 1;
}

}  // namespace

// ---- components -------------------------------------------------------------------------------

void Canvas::on_enable() { UiService::of(world()).add(this); }
void Canvas::on_disable() { UiService::of(world()).remove(this); }
// The service holds plain pointers, so a destroyed canvas must not stay listed. After on_disable()
// this second remove() finds nothing to erase.
void Canvas::on_destroy() { UiService::of(world()).remove(this); }

// Finds the target and component by name each time it runs. A missing one costs a warning and an
// early return, and the caller goes on with its remaining bound calls.
void UiCall::run() const {
  GameObject* o = target.get();
  if (o == nullptr) {
    log_warning("ui: a bound call to " + component + "." + method + " has no target object");
    return;
  }
  Component* c = o->get_component(component);
  if (c == nullptr) {
    log_warning("ui: " + o->path() + " has no " + component + " for the bound call " + method);
    return;
  }
  c->call(method);
}

void Button::click() {
  if (!interactable || !is_active_and_enabled()) return;
  if (auto* ui = world().service<UiService>(); ui && ui->on_button_click) ui->on_button_click(*this);
  for (const auto& c : on_click) c.run();
  auto copy = listeners_;  // a listener may add or remove listeners
  for (auto& fn : copy) fn();
}

float Slider::normalized() const {
  // An empty or reversed range reads as 0, which also avoids dividing by zero. With a range of
  // 10..20, a value of 15 gives 0.5 and 25 is clamped to 1.
  if (max_value <= min_value) return 0;
  return std::clamp((value - min_value) / (max_value - min_value), 0.0f, 1.0f);
}

void Slider::set_normalized(float t) {
  const float v = min_value + std::clamp(t, 0.0f, 1.0f) * (max_value - min_value);
  // An unchanged value notifies nobody, so holding the pointer still during a drag does not fire
  // the listeners every frame. On a 0..200 range, t = 0.25 gives 50.
  if (v == value) return;
  value = v;
  for (auto& fn : on_value_changed) fn(value);
}

namespace {
size_t clamp_to_text(const std::string& t, size_t at) {
  at = std::min(at, t.size());
  while (at > 0 && at < t.size() && (static_cast<unsigned char>(t[at]) & 0xc0) == 0x80) --at;
  return at;
}
size_t prev_code_point(const std::string& t, size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xc0) == 0x80) --at;
  return at;
}
size_t next_code_point(const std::string& t, size_t at) {
  if (at >= t.size()) return t.size();
  size_t i = at;
  render::decode_utf8(t, i);
  return i;
}
}  // namespace

size_t InputField::caret() const { return clamp_to_text(text, caret_); }
size_t InputField::selection_start() const { return std::min(caret(), clamp_to_text(text, anchor_)); }
size_t InputField::selection_end() const { return std::max(caret(), clamp_to_text(text, anchor_)); }

void InputField::changed() {
  for (auto& fn : on_value_changed) fn(text);
}

bool InputField::erase_selection() {
  const size_t a = selection_start(), b = selection_end();
  if (a == b) return false;
  text.erase(a, b - a);
  caret_ = anchor_ = a;
  return true;
}

void InputField::type(std::string_view utf8) {
  if (!interactable) return;
  bool edited = false;
  std::string add;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const uint32_t cp = render::decode_utf8(utf8, i);
    if (cp < 0x20 || cp == 0x7f) continue;  // no control characters in a name
    add.append(utf8.substr(start, i - start));
  }
  if (add.empty()) return;
  edited = erase_selection();
  size_t count = 0;
  for (size_t i = 0; i < text.size();) render::decode_utf8(text, i), ++count;
  std::string fits;
  for (size_t i = 0; i < add.size();) {
    if (character_limit > 0 && count >= static_cast<size_t>(character_limit)) break;
    const size_t start = i;
    render::decode_utf8(add, i);
    fits.append(add.substr(start, i - start));
    ++count;
  }
  if (!fits.empty()) {
    const size_t at = caret();
    text.insert(at, fits);
    caret_ = anchor_ = at + fits.size();
    edited = true;
  }
  if (edited) changed();
}

void InputField::backspace() {
  if (!interactable) return;
  if (erase_selection()) return changed();
  const size_t at = caret();
  if (at == 0) return;
  const size_t from = prev_code_point(text, at);
  text.erase(from, at - from);
  caret_ = anchor_ = from;
  changed();
}

void InputField::delete_forward() {
  if (!interactable) return;
  if (erase_selection()) return changed();
  const size_t at = caret();
  if (at >= text.size()) return;
  text.erase(at, next_code_point(text, at) - at);
  caret_ = anchor_ = at;
  changed();
}

void InputField::move_caret(int code_points, bool extend) {
  size_t at = caret();
  const size_t a = selection_start(), b = selection_end();
  if (!extend && a != b) {
    at = code_points < 0 ? a : b;  // an arrow without shift first collapses the selection to its side
  } else {
    for (int i = 0; i < code_points; ++i) at = next_code_point(text, at);
    for (int i = 0; i > code_points; --i) at = prev_code_point(text, at);
  }
  if (!extend) anchor_ = at;  // with `extend` the anchor stays where the selection began
  caret_ = at;
}

void InputField::caret_home(bool extend) {
  caret_ = 0;
  if (!extend) anchor_ = 0;
}

void InputField::caret_end(bool extend) {
  caret_ = text.size();
  if (!extend) anchor_ = caret_;
}

void InputField::select_all() {
  anchor_ = 0;
  caret_ = text.size();
}

// Shows the initial choice unless a caption is already set; a value outside the options leaves the
// caption empty.
void Dropdown::start() {
  if (caption_text.empty() && value >= 0 && value < static_cast<int>(options.size()))
    caption_text = options[static_cast<size_t>(value)];
}

// Stores the choice, caption and closed state before notifying, so bound calls and then listeners
// see the finished change. An index out of range changes nothing. Selecting the current value
// again still notifies; press() filters that case for the pointer. The listeners run from a copy
// so that they may edit the list.
void Dropdown::select(int index) {
  if (index < 0 || index >= static_cast<int>(options.size())) return;
  value = index;
  caption_text = options[static_cast<size_t>(index)];
  expanded_ = false;
  for (const auto& c : on_value_changed_calls) c.run();
  auto copy = on_value_changed;
  for (auto& fn : copy) fn(*this);
}

// Deflection from the base as a fraction of the radius, within -1..1 on each axis. With radius 80,
// a knob 40 units to the right gives (0.5, 0). A released stick, or one without a positive radius,
// reads as zero.
Vec2 Joystick::value() const {
  if (!held_ || radius <= 0) return {0, 0};
  return glm::clamp((knob_ - base_) / radius, Vec2(-1), Vec2(1));
}

// A floating stick puts its base under the thumb and so starts at zero. A fixed one keeps its base
// at the `rest` fraction of the zone, so a press away from that point deflects it at once. Both p
// and zone must be in canvas units.
void Joystick::begin(Vec2 p, const render::Rect& zone) {
  // Has to come before move(), which returns early while held_ is false.
  held_ = true;
  base_ = floating ? p : Vec2{zone.x + zone.w * rest.x, zone.y + zone.h * rest.y};
  knob_ = p;
  move(p);
}

void Joystick::move(Vec2 p) {
  if (!held_) return;
  Vec2 d = p - base_;
  const float len = glm::length(d);
  // Pulls the knob back onto the circle: with radius 50, an offset of (60, 80) has length 100, is
  // scaled by 0.5 and becomes (30, 40). The len > 0 test guards the division.
  if (len > radius && len > 0) d *= radius / len;
  knob_ = base_ + d;
  publish();
}

void Joystick::end() {
  // Cleared before publish(), so the input is sent a zero deflection together with the released
  // state.
  held_ = false;
  knob_ = base_;
  publish();
}

void Joystick::publish() {
  const Vec2 v = value();
  world().input().set_joystick(joystick, v.x, v.y, held_);
}

void Joystick::on_disable() {
  // A stick switched off in mid-hold publishes its release here, so the last deflection is not
  // left as the final word.
  if (held_) end();
}

void register_ui_types() {
  register_component<Joystick>("Joystick");
  register_component<RectTransform>("RectTransform");
  register_component<Canvas>("Canvas");
  register_component<Image>("Image");
  register_component<RawImage>("RawImage");
  register_component<Text>("Text");
  register_component<Button>("Button");
  register_component<Slider>("Slider");
  register_component<InputField>("InputField");
  register_component<Dropdown>("Dropdown");
  register_component<HorizontalLayoutGroup>("HorizontalLayoutGroup");
  register_component<GridLayoutGroup>("GridLayoutGroup");
}

// ---- service ----------------------------------------------------------------------------------

UiService& UiService::of(World& w) {
  // The first call for a world creates the service, registers the component types and hooks draw()
  // into the render overlays; later calls return early and repeat none of that.
  if (auto* s = w.service<UiService>()) return *s;
  register_ui_types();
  RenderService& rs = RenderService::of(w);
  auto& s = w.add_service(std::make_unique<UiService>());
  s.world_ = &w;
  // The closure keeps a plain pointer. The service sits behind the unique_ptr handed to the world,
  // so its address stays the same.
  UiService* self = &s;
  s.overlay_screen_ = rs.add_overlay(100, [self](render::Renderer& r, glm::ivec2 px) { self->draw(r, px); });
  return s;
}

UiService::~UiService() = default;

void UiService::remove(Canvas* c) { canvases_.erase(std::remove(canvases_.begin(), canvases_.end(), c), canvases_.end()); }

std::vector<Canvas*> UiService::sorted_screen_canvases() const {
  std::vector<Canvas*> out;
  for (Canvas* c : canvases_)
    if (c->is_active_and_enabled() && c->render_mode != "world") out.push_back(c);
  // The stable sort keeps canvases with equal sort_order in the order they are registered, so
  // their layering does not change between frames, and hit() can walk the same sequence backwards.
  std::stable_sort(out.begin(), out.end(), [](Canvas* a, Canvas* b) { return a->sort_order < b->sort_order; });
  return out;
}

// The search starts at the object itself, so a canvas's own object belongs to that canvas, and
// with nested canvases the nearest one wins.
Canvas* UiService::canvas_of(const GameObject& o) const {
  for (const Transform* t = &o.transform(); t != nullptr; t = t->parent())
    if (auto* c = t->game_object().get_component<Canvas>()) return c;
  return nullptr;
}

// [layout] -------------------------------------------------------------------------------------

namespace {

// The anchors span part of the parent, size_delta is added to that span, and the pivot lands at
// its own fraction of the span plus anchored_position. In a parent 1000 wide at x = 0, anchors at
// 0.5, size_delta 200, pivot 0.5 and an offset of 30 give px = 530, so x = 430 and w = 200.
render::Rect place(const RectTransform& rt, const render::Rect& p) {
  const float ax0 = p.x + p.w * rt.anchor_min.x, ay0 = p.y + p.h * rt.anchor_min.y;
  const float ax1 = p.x + p.w * rt.anchor_max.x, ay1 = p.y + p.h * rt.anchor_max.y;
  const float w = (ax1 - ax0) + rt.size_delta.x, h = (ay1 - ay0) + rt.size_delta.y;
  const float px = ax0 + (ax1 - ax0) * rt.pivot.x + rt.anchored_position.x;
  const float py = ay0 + (ay1 - ay0) * rt.pivot.y + rt.anchored_position.y;
  return {px - w * rt.pivot.x, py - h * rt.pivot.y, w, h};
}

// The size where anchors play no part: children of layout groups and world canvases. An object
// without a RectTransform counts as 100 x 100.
Vec2 own_size(GameObject& o) {
  if (auto* rt = comp<RectTransform>(o)) return rt->size_delta;
  return {100, 100};
}

// A layout group none of whose children is shown: it takes no room in a group around it.
bool empty_group(GameObject& o) {
  auto* row = comp<HorizontalLayoutGroup>(o);
  auto* grid = comp<GridLayoutGroup>(o);
  if (!(row && row->is_active_and_enabled()) && !(grid && grid->is_active_and_enabled())) return false;
  for (Transform* ch : o.transform().children())
    if (ch->game_object().active_in_hierarchy() && !empty_group(ch->game_object())) return false;
  return true;
}

void layout_tree(GameObject& parent, const render::Rect& prect) {
  std::vector<GameObject*> kids;
  for (Transform* ch : parent.transform().children())
    if (ch->game_object().active_in_hierarchy()) kids.push_back(&ch->game_object());
  auto* row = comp<HorizontalLayoutGroup>(parent);
  auto* grid = comp<GridLayoutGroup>(parent);
  if (row && !row->is_active_and_enabled()) row = nullptr;
  if (grid && !grid->is_active_and_enabled()) grid = nullptr;
  std::vector<GameObject*> collapsed;  // laid out with no room: nothing of theirs is shown
  if (row || grid) {
    for (GameObject* k : kids)
      if (empty_group(*k)) collapsed.push_back(k);
    std::erase_if(kids, [&](GameObject* k) { return std::find(collapsed.begin(), collapsed.end(), k) != collapsed.end(); });
  }

  std::vector<render::Rect> rects(kids.size());
  if (grid) {
    const float pad = grid->padding;
    int cols = grid->columns;
    if (cols <= 0)
      cols = std::max(1, static_cast<int>((prect.w - 2 * pad + grid->spacing.x) / (grid->cell_size.x + grid->spacing.x)));
    for (size_t i = 0; i < kids.size(); ++i) {
      const int c = static_cast<int>(i) % cols, r = static_cast<int>(i) / cols;
      rects[i] = {prect.x + pad + static_cast<float>(c) * (grid->cell_size.x + grid->spacing.x),
                  prect.y + prect.h - pad - static_cast<float>(r + 1) * grid->cell_size.y - static_cast<float>(r) * grid->spacing.y,
                  grid->cell_size.x, grid->cell_size.y};
    }
  } else if (row) {
    int va = 1, ha = 0;
    split_alignment(row->child_alignment, va, ha);
    // Each child's size along and across the line; with `expand` the group decides the width.
    const float inner_w = std::max(0.0f, prect.w - 2 * row->padding);
    const float share = kids.empty() ? 0
                                     : std::max(0.0f, (inner_w - row->spacing * static_cast<float>(kids.size() - 1)) /
                                                          static_cast<float>(kids.size()));
    auto size_of = [&](GameObject& k) {
      Vec2 s = own_size(k);
      if (row->expand) s.x = row->vertical ? inner_w : share;
      return s;
    };
    float total = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
      const Vec2 s = size_of(*kids[i]);
      total += (row->vertical ? s.y : s.x) + (i ? row->spacing : 0);
    }
    if (!row->vertical) {
      float x = prect.x + row->padding;
      if (ha == 1) x = prect.x + (prect.w - total) / 2;
      if (ha == 2) x = prect.x + prect.w - row->padding - total;
      for (size_t i = 0; i < kids.size(); ++i) {
        const Vec2 s = size_of(*kids[i]);
        const float y = va == 2 ? prect.y + prect.h - row->padding - s.y
                        : va == 0 ? prect.y + row->padding : prect.y + (prect.h - s.y) / 2;
        rects[i] = {x, y, s.x, s.y};
        x += s.x + row->spacing;
      }
    } else {
      float y = prect.y + prect.h - row->padding;
      if (va == 1) y = prect.y + (prect.h + total) / 2;
      if (va == 0) y = prect.y + row->padding + total;
      for (size_t i = 0; i < kids.size(); ++i) {
        const Vec2 s = size_of(*kids[i]);
        const float x = ha == 0 ? prect.x + row->padding : ha == 2 ? prect.x + prect.w - row->padding - s.x
                                                                   : prect.x + (prect.w - s.x) / 2;
        y -= s.y;
        rects[i] = {x, y, s.x, s.y};
        y -= row->spacing;
      }
    }
  } else {
    for (size_t i = 0; i < kids.size(); ++i)
      rects[i] = comp<RectTransform>(*kids[i]) ? place(*comp<RectTransform>(*kids[i]), prect) : prect;
  }
  for (size_t i = 0; i < kids.size(); ++i) {
    if (auto* rt = comp<RectTransform>(*kids[i])) rt->rect = rects[i];
    layout_tree(*kids[i], rects[i]);
  }
  for (GameObject* k : collapsed)
    if (auto* rt = comp<RectTransform>(*k)) rt->rect = {prect.x, prect.y, 0, 0};
}

}  // namespace

void UiService::layout() {
  const glm::ivec2 px = RenderService::of(*world_).screen_size();
  for (Canvas* c : canvases_) {
    if (!c->is_active_and_enabled()) continue;
    render::Rect root;
    if (c->render_mode == "world") {
      const Vec2 s = own_size(c->game_object());
      c->scale = 1;
      c->size = s;
      root = {-s.x / 2, -s.y / 2, s.x, s.y};
    } else {
      // Scale with the screen: blend width and height matching in log space.
      const float lw = std::log2(static_cast<float>(std::max(px.x, 1)) / std::max(c->reference_resolution.x, 1.0f));
      const float lh = std::log2(static_cast<float>(std::max(px.y, 1)) / std::max(c->reference_resolution.y, 1.0f));
      c->scale = std::exp2(lw + (lh - lw) * std::clamp(c->match, 0.0f, 1.0f));
      c->size = Vec2(px) / c->scale;
      root = {0, 0, c->size.x, c->size.y};
    }
    if (auto* rt = comp<RectTransform>(c->game_object())) rt->rect = root;
    layout_tree(c->game_object(), root);
  }
}

// Converts the rectangle of the last layout() from canvas units to pixels. An object with no
// canvas above it or no RectTransform gets a default Rect.
render::Rect UiService::screen_rect(const GameObject& o) const {
  Canvas* c = canvas_of(o);
  auto* rt = comp<RectTransform>(o);
  if (!c || !rt) return {};
  return {rt->rect.x * c->scale, rt->rect.y * c->scale, rt->rect.w * c->scale, rt->rect.h * c->scale};
}

// [drawing] ------------------------------------------------------------------------------------

namespace {

// A deferred draw. Its bounds and texture let Painter::emit() choose a level, and the closure then
// draws with that level as its order.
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

  // An empty sprite name selects the atlas's white frame, which col turns into a plain coloured
  // rectangle such as the caret. The closure copies the rectangle and colour but only points to
  // the frame, so the frame must stay in place until emit() has run.
  void image(const std::string& sprite, const render::Rect& r, Color col, bool sliced, std::vector<Op>& out) {
    const render::SpriteFrame* f = sprite.empty() ? &atlas.white() : &atlas.get(sprite);
    out.push_back({r, atlas_id(), [f, r, col, sliced](render::DrawList& l, int order) {
                     l.image(*f, r, {rc(col), order, 0, nullptr}, sliced ? 1.0f : 0.0f);
                   }});
  }

  // Queues one operation per line. Each carries the whole rectangle as its bounds, not the
  // measured extent of the line, so the overlap test treats the text as filling its widget.
  void text(const std::string& s, const render::Rect& r, float size, Color col, const std::string& align, bool b,
            bool outline, bool wrap, std::vector<Op>& out) {
    if (s.empty() || size <= 0) return;
    render::Font& f = b ? bold : regular;
    int va = 1, ha = 1;
    split_alignment(align, va, ha);
    // Lines: explicit breaks, then word wrap to the rectangle's width.
    std::vector<std::string> lines;
    // The test below is <=, so text ending in a newline yields a last empty line: for "a" plus a
    // newline, start reaches 2, the size, and the second pass adds an empty string.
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
          // A line is closed only if it already holds something, so a word wider than the
          // rectangle gets a line to itself and is not split. Words keep their trailing space,
          // which therefore counts in the measurement.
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
    // Lines are 1.2 font sizes apart and top_y is the top of the first. Two lines of size 20 make
    // a block of 48; centred in a height of 100 at y = 0 they start at 74 and end at 26.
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
                         // The rim is the same line drawn four times, shifted by 6 percent of the
                         // font size but at least 1 unit, so size 50 shifts by 3. Its alpha is
                         // tied to the text's, so both fade together.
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

  // While held, the base sits where begin() put it, otherwise at the rest point, and fainter. The
  // knob is rebuilt from value(), so a value of 0.5 with radius 80 shows it 40 units away.
  void joystick(const Joystick& j, const render::Rect& zone) {
    const Vec2 c = j.held() ? j.base() : Vec2{zone.x + zone.w * j.rest.x, zone.y + zone.h * j.rest.y};
    const Vec2 k = c + j.value() * j.radius;
    const float b = j.radius * 2.1f, n = j.radius * 1.05f;
    const Color a{1, 1, 1, j.held() ? 1.0f : 0.55f};
    image(j.base_sprite, {c.x - b / 2, c.y - b / 2, b, b}, a, false, ops);
    image(j.knob_sprite, {k.x - n / 2, k.y - n / 2, n, n}, a, false, ops);
  }

  // An inactive object hides its whole subtree. Parents are queued before their children, the same
  // order hit() relies on to find the topmost object. Without a RectTransform an object draws
  // nothing, but its children are still visited.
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
    // Entries from top go behind first_top, and the loop below lifts each above all ordinary ones
    // even where they do not overlap. Among themselves they follow the normal overlap rule.
    std::vector<Op> all = std::move(ops);
    const size_t first_top = all.size();
    for (auto& t : top) all.push_back(std::move(t));
    std::vector<int> level(all.size(), 0);
    for (size_t i = 0; i < all.size(); ++i) {
      int lv = 0;
      // A button image on texture 1 gets level 0, its label on texture 2 gets 1, and a panel on
      // texture 1 over both gets max(0 + 0, 1 + 1) = 2. Each element is compared with all earlier
      // ones, so the cost grows with the square of their number.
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

// [input] --------------------------------------------------------------------------------------

GameObject* UiService::hit(Vec2 px) const {
  const auto cans = sorted_screen_canvases();
  for (auto it = cans.rbegin(); it != cans.rend(); ++it) {
    Canvas* c = *it;
    const Vec2 p = px / c->scale;
    GameObject* best = nullptr;
    // Depth-first in drawing order: the last hit is the topmost.
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (!o.active_in_hierarchy()) return;
      if (auto* rt = comp<RectTransform>(o); rt && raycast_target(o) && rt->rect.contains(p)) best = &o;
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
    if (best) return best;
  }
  return nullptr;
}

// Finds the option row under px. The open list lies outside its dropdown's own rectangle, where
// hit() would not find it. On success dd and option are set; on false both keep their values.
bool UiService::hit_dropdown_list(Vec2 px, Dropdown*& dd, int& option) const {
  for (Canvas* c : sorted_screen_canvases()) {
    const Vec2 p = px / c->scale;
    std::vector<Dropdown*> found;
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (!o.active_in_hierarchy()) return;
      if (auto* d = comp<Dropdown>(o); d && d->expanded()) found.push_back(d);
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
    for (Dropdown* d : found) {
      const auto* rt = comp<RectTransform>(d->game_object());
      if (!rt) continue;
      const render::Rect& r = rt->rect;
      const float rowh = std::max(40.0f, r.h * 0.85f), n = static_cast<float>(d->options.size());
      const bool up = r.y - rowh * n - 8 < 0;
      const float py = up ? r.y + r.h + 4 : r.y - rowh * n - 12;
      for (size_t i = 0; i < d->options.size(); ++i) {
        // Row 0 is the uppermost, 4 units inside the panel. With three rows of 40 the panel is 128
        // high, row 0 starts at py + 84 and row 2 at py + 4.
        const render::Rect row{r.x + 4, py + rowh * n + 4 - rowh * static_cast<float>(i + 1), r.w - 8, rowh};
        if (row.contains(p)) {
          dd = d;
          option = static_cast<int>(i);
          return true;
        }
      }
    }
  }
  return false;
}

void UiService::focus(InputField* f) {
  InputField* old = focused_.get();
  if (old == f) return;
  if (old) {
    old->focused_ = false;
    auto copy = old->on_end_edit;
    for (auto& fn : copy) fn(old->text);
  }
  focused_ = f;
  if (f) {
    f->focused_ = true;
    f->caret_end();
  }
  if (text_hook_) text_hook_(f != nullptr);
}

// Begins a hold. p.pressed remembers the control for the drag() and release() that follow, and
// p.on_ui records whether the press landed on the interface at all, which is also true for a plain
// image with no control.
void UiService::press(Pointer& p, Vec2 px) {
  p.pressed = nullptr;
  // An open dropdown list takes the whole press: pick an option or just close.
  bool any_open = false;
  for (Canvas* c : sorted_screen_canvases()) {
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (auto* d = comp<Dropdown>(o); d && d->expanded()) any_open = true;
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
  }
  if (any_open) {
    Dropdown* dd = nullptr;
    int option = -1;
    const bool picked = hit_dropdown_list(px, dd, option);
    for (Canvas* c : sorted_screen_canvases()) {
      std::function<void(GameObject&)> walk = [&](GameObject& o) {
        // Closes every list except the picked one. With no row under the pointer dd is null, so
        // all of them close.
        if (auto* d = comp<Dropdown>(o); d && d != dd) d->hide();
        for (Transform* ch : o.transform().children()) walk(ch->game_object());
      };
      walk(c->game_object());
    }
    // Picking the current choice again only closes the list, as a player expects of a menu.
    if (picked && option != dd->value) dd->select(option);
    if (picked) dd->hide();
    // Claimed without asking hit(), since the list may hang over empty space. p.pressed stays
    // null, so the coming release clicks nothing.
    p.on_ui = true;
    return;
  }
  GameObject* h = hit(px);
  p.on_ui = h != nullptr;
  GameObject* target = clickable(h);
  p.pressed = target;
  InputField* f = target ? comp<InputField>(*target) : nullptr;
  // A press on anything but a field ends the current edit. A press on a field leaves the focus
  // alone until release().
  if (f == nullptr) focus(nullptr);
  if (target) {
    if (auto* b = comp<Button>(*target)) b->pressed = true;
    if (auto* j = comp<Joystick>(*target)) {
      Canvas* c = canvas_of(*target);
      if (auto* rt = comp<RectTransform>(*target); c && rt) j->begin(px / c->scale, rt->rect);
      return;
    }
    // Passes the press position on at once, so a slider jumps to the pointer without waiting for a
    // move.
    drag(p, px);
  }
}

void UiService::drag(Pointer& p, Vec2 px) {
  GameObject* t = p.pressed.get();
  if (!t) return;
  if (auto* s = comp<Slider>(*t); s && s->interactable) {
    const render::Rect r = screen_rect(*t);
    // Both values are in pixels: a slider at x = 200, 400 wide, with the pointer at 300 gives
    // 0.25. The width test avoids dividing by zero.
    if (r.w > 0) s->set_normalized((px.x - r.x) / r.w);
  }
  if (auto* j = comp<Joystick>(*t)) {
    if (Canvas* c = canvas_of(*t)) j->move(px / c->scale);
    return;
  }
  // The pressed look goes when the pointer slides off and returns with it, using the same test by
  // which release() grants a click.
  if (auto* b = comp<Button>(*t)) b->pressed = clickable(hit(px)) == t;
}

void UiService::release(Pointer& p, Vec2 px) {
  GameObject* t = p.pressed.get();
  // The hold ends whatever happens next, even when the target is gone and t is null.
  p.pressed = nullptr;
  if (!t) return;
  if (auto* j = comp<Joystick>(*t)) {
    j->end();  // wherever the thumb lifts
    return;
  }
  auto* b = comp<Button>(*t);
  if (b) b->pressed = false;
  // The controls are compared, not the objects hit, so pressing a button's label and releasing on
  // its icon still clicks.
  if (clickable(hit(px)) != t) return;  // released elsewhere: no click
  if (b) b->click();
  else if (auto* f = comp<InputField>(*t)) focus(f);
  else if (auto* d = comp<Dropdown>(*t)) d->show();
}

// on_ui is set at the press and not updated by drags, so a finger that started on a widget still
// counts after sliding off it. An unknown id gives false.
bool UiService::touch_on_ui(int id) const {
  for (const auto& t : touches_)
    if (t.id == id) return t.on_ui;
  return false;
}

void UiService::net_dispatch() {
  layout();
  Input& in = world_->input();
  const Vec2 mp = in.mouse_position();
  const bool down = in.get_mouse_button(0);
  // Phones also report a touch as a mouse press; the touch is the one that counts.
  const bool touch_began = std::any_of(in.touches().begin(), in.touches().end(),
                                       [](const Touch& t) { return t.phase == Touch::began; });
  if (in.get_mouse_button_down(0) && !touch_began) press(mouse_, mp);
  else if (down) drag(mouse_, mp);
  if (!down && mouse_was_down_) release(mouse_, mp);
  mouse_was_down_ = down;
  GameObject* over = hit(mp);
  mouse_on_ui_ = over != nullptr || (down && mouse_.on_ui);
  GameObject* hover = clickable(over);
  for (Canvas* c : canvases_) {
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (auto* b = comp<Button>(o)) b->hovered = &o == hover;
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
  }

  for (const Touch& t : in.touches()) {
    auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Pointer& p) { return p.id == t.id; });
    if (t.phase == Touch::began || it == touches_.end()) {
      if (it == touches_.end()) {
        touches_.push_back({t.id, {}, false});
        it = touches_.end() - 1;
      }
      press(*it, t.position);
    } else if (t.phase == Touch::moved) {
      drag(*it, t.position);
    }
    if (t.phase == Touch::ended) {
      release(*it, t.position);
      touches_.erase(it);
    }
  }
  // Touches that vanished without an end (the app was paused) are dropped without a click; a
  // joystick they held lets go.
  touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                [&](const Pointer& p) {
                                  const bool gone = std::none_of(in.touches().begin(), in.touches().end(),
                                                                 [&](const Touch& t) { return t.id == p.id; });
                                  if (gone)
                                    if (GameObject* o = p.pressed.get())
                                      if (auto* j = comp<Joystick>(*o)) j->end();
                                  return gone;
                                }),
                 touches_.end());

  // The frame's key presses and typed text, every one in the order they came.
  for (const Typed& t : in.typed()) {
    InputField* f = focused_.get();
    if (f && !f->is_active_and_enabled()) focus(nullptr), f = nullptr;
    if (!f) break;
    if (!t.text.empty()) f->type(t.text);
    else edit_key(*f, t);
  }
  if (InputField* f = focused_.get(); f && !f->is_active_and_enabled()) focus(nullptr);
}

void UiService::edit_key(InputField& f, const Typed& t) {
  const std::string& k = t.key;
  if (k == "Backspace") f.backspace();
  else if (k == "Delete") f.delete_forward();
  else if (k == "LeftArrow") f.move_caret(-1, t.shift);
  else if (k == "RightArrow") f.move_caret(1, t.shift);
  else if (k == "Home" || k == "UpArrow") f.caret_home(t.shift);
  else if (k == "End" || k == "DownArrow") f.caret_end(t.shift);
  else if (k == "A" && t.ctrl) f.select_all();
  else if (k == "Return") focus(nullptr);
}

// Text that arrives while no field has the focus is dropped.
void UiService::text_input(std::string_view utf8) {
  if (InputField* f = focused_.get()) f->type(utf8);
}

// Clicks the centre of obj through the same press() and release() as a real pointer, after
// checking what would make it miss: an inactive object, no usable control, or something else on
// top. A refusal returns false with the reason in error.
bool UiService::click(GameObject& obj, std::string& error) {
  layout();
  if (!obj.active_in_hierarchy()) {
    error = obj.path() + " is not active";
    return false;
  }
  // obj has to be the control itself: for a button's label clickable() returns the button, and the
  // call is refused.
  if (clickable(&obj) != &obj) {
    error = obj.path() + " has no interactable button, input field, dropdown or slider";
    return false;
  }
  const render::Rect r = screen_rect(obj);
  const Vec2 c{r.x + r.w / 2, r.y + r.h / 2};
  GameObject* top = hit(c);
  // A child lying over the centre is accepted, since clickable() climbs from it back to obj.
  if (clickable(top) != &obj) {
    error = obj.path() + " is covered by " + (top ? top->path() : std::string("nothing (it is off screen)"));
    return false;
  }
  // A local pointer keeps this click apart from whatever mouse_ and touches_ are holding.
  Pointer p{-2, {}, false};
  press(p, c);
  release(p, c);
  return true;
}

}  // namespace rb

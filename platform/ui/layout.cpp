// UI layout: each frame's rectangles from anchors, pivots and size deltas, horizontal and grid
// layout groups, and an object's rectangle on the screen.
#include "platform/ui/ui_service.h"

#include <algorithm>
#include <cmath>

#include "platform/render/system/render_service.h"
#include "platform/ui/ui_detail.h"

namespace rb {

using ui_detail::comp;
using ui_detail::split_alignment;

namespace {

render::Rect place(const RectTransform& rt, const render::Rect& p) {
  const float ax0 = p.x + p.w * rt.anchor_min.x, ay0 = p.y + p.h * rt.anchor_min.y;
  const float ax1 = p.x + p.w * rt.anchor_max.x, ay1 = p.y + p.h * rt.anchor_max.y;
  const float w = (ax1 - ax0) + rt.size_delta.x, h = (ay1 - ay0) + rt.size_delta.y;
  const float px = ax0 + (ax1 - ax0) * rt.pivot.x + rt.anchored_position.x;
  const float py = ay0 + (ay1 - ay0) * rt.pivot.y + rt.anchored_position.y;
  return {px - w * rt.pivot.x, py - h * rt.pivot.y, w, h};
}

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

render::Rect UiService::screen_rect(const GameObject& o) const {
  Canvas* c = canvas_of(o);
  auto* rt = comp<RectTransform>(o);
  if (!c || !rt) return {};
  return {rt->rect.x * c->scale, rt->rect.y * c->scale, rt->rect.w * c->scale, rt->rect.h * c->scale};
}

}  // namespace rb

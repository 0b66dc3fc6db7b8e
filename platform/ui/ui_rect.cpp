/*
 * Works out widget rectangles on demand by recursion: each asks for its parent's, up to a canvas
 * or the hierarchy root, and no result is cached.
 */
#include "platform/ui/ui_rect.h"

#include "platform/core/world.h"
#include "platform/ui/canvas.h"
#include "platform/ui/ui.h"

namespace rb {

namespace {

UIRectF parent_rect(const GameObject& go) {
  const Transform* p = go.transform().parent();
  if (!p) {
    if (World* w = World::current()) {
      Vec2 s = UI::of(*w).screen_size();
      return {0, 0, s.x, s.y};
    }
    return {0, 0, 1280, 720};
  }
  return ui_rect_of(p->game_object());
}

}  // namespace

UIRectF UIRect::rect() const {
  UIRectF p = parent_rect(game_object());
  Vec2 amin{p.x + anchor_min.x * p.w, p.y + anchor_min.y * p.h};
  Vec2 amax{p.x + anchor_max.x * p.w, p.y + anchor_max.y * p.h};
  // In a parent 1280 wide, anchors 0..1 with size -40 span 1280 and give a width of 1240.
  Vec2 sz = (amax - amin) + size;
  Vec2 pivot_at = amin + (amax - amin) * pivot + anchored_position;
  Vec2 lo = pivot_at - sz * pivot;
  return {lo.x, lo.y, sz.x, sz.y};
}

void UIRect::set_rect_in_parent(const UIRectF& r) {
  UIRectF p = parent_rect(game_object());
  anchor_min = anchor_max = {0, 0};
  size = {r.w, r.h};
  // Inverts rect(): with both anchors on the parent's corner, the size * pivot added here is
  // subtracted there.
  anchored_position = Vec2{r.x - p.x, r.y - p.y} + size * pivot;
}

UIRectF ui_rect_of(const GameObject& go) {
  if (auto* c = go.get_component<Canvas>()) return c->root_rect();
  if (auto* r = go.get_component<UIRect>()) return r->rect();
  return parent_rect(go);
}

}  // namespace rb

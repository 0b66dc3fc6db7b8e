/*
 * Converts canvas units to screen pixels or world units, with world_space() choosing the branch.
 * Screen canvases work out their scale from the current screen size on each call, so there is no
 * cached value to refresh after a resize. Each canvas registers with the world's UI in awake and
 * leaves it in on_destroy.
 */
#include "platform/ui/canvas.h"

#include <algorithm>
#include <cmath>

#include "platform/core/world.h"
#include "platform/ui/ui.h"

namespace rb {

float Canvas::scale_factor() const {
  if (world_space()) return 1;
  Vec2 screen = UI::of(world()).screen_size();
  // Guards the divisions and logarithms below against zero sizes.
  if (reference_resolution.x <= 0 || reference_resolution.y <= 0 || screen.x <= 0 || screen.y <= 0) return 1;
  float lw = std::log2(screen.x / reference_resolution.x);
  float lh = std::log2(screen.y / reference_resolution.y);
  float m = std::clamp(match_width_or_height, 0.0f, 1.0f);
  // For a 1280x720 reference on a 2560x720 screen, lw = 1 and lh = 0, so m = 0.5 gives about 1.41.
  return std::exp2(lw + (lh - lw) * m);
}

UIRectF Canvas::root_rect() const {
  if (world_space()) return {-world_size.x / 2, -world_size.y / 2, world_size.x, world_size.y};
  Vec2 screen = UI::of(world()).screen_size();
  float s = scale_factor();
  return {0, 0, screen.x / s, screen.y / s};
}

float Canvas::output_scale() const { return world_space() ? world_scale : scale_factor(); }

Vec2 Canvas::to_output(Vec2 p) const {
  if (world_space()) {
    Vec3 o = transform().position();
    return Vec2{o.x, o.y} + p * world_scale;
  }
  return p * scale_factor();
}

Vec2 Canvas::screen_to_canvas(Vec2 px) const { return px / scale_factor(); }

void Canvas::awake() { UI::of(world()).add_canvas(this); }
void Canvas::on_destroy() { UI::of(world()).remove_canvas(this); }

Canvas* canvas_of(const GameObject& go) {
  for (const Transform* t = &go.transform(); t; t = t->parent())
    if (auto* c = t->game_object().get_component<Canvas>()) return c;
  return nullptr;
}

}  // namespace rb

// The root of a tree of widgets.
//
// Screen canvases cover the screen and scale to it: one canvas unit is one pixel of the reference
// resolution (1280x720), and the scale factor blends the width and height ratios in log space by
// `match_width_or_height` (0: follow the width, 1: follow the height, 0.5: between), so a phone
// in landscape, a tablet and a desktop window all show the same layout, letterboxed sideways or
// upwards. World canvases float in the arena at their object's position (name labels over
// avatars): `world_size` canvas units, `world_scale` world units each. They follow the object's
// position but not its rotation, so a label stays upright over a turning avatar.
#pragma once

#include "platform/ui/ui_rect.h"

namespace rb {

class Canvas : public Component {
 public:
  std::string render_mode = "screen";  // "screen" or "world"
  Vec2 reference_resolution{1280, 720};
  float match_width_or_height = 0.5f;  // 0..1
  int sort_order = 0;                  // higher draws on top and takes the pointer first
  Vec2 world_size{200, 60};            // world canvases: canvas units
  float world_scale = 0.02f;           // world canvases: world units per canvas unit

  static void declare(Declare<Canvas>& d) {
    d.field("render_mode", &Canvas::render_mode)
        .field("reference_resolution", &Canvas::reference_resolution)
        .field("match_width_or_height", &Canvas::match_width_or_height)
        .field("sort_order", &Canvas::sort_order)
        .field("world_size", &Canvas::world_size)
        .field("world_scale", &Canvas::world_scale);
  }

  bool world_space() const { return render_mode == "world"; }
  // Screen pixels per canvas unit (screen canvases).
  float scale_factor() const;
  // The canvas's own rectangle in canvas units: (0, 0, screen / scale) for screen canvases,
  // centred on the origin for world canvases.
  UIRectF root_rect() const;
  // Canvas units to output units: screen pixels (screen canvases) or world units (world ones).
  Vec2 to_output(Vec2 canvas_point) const;
  float output_scale() const;
  Vec2 screen_to_canvas(Vec2 screen_px) const;

  void awake() override;
  void on_destroy() override;
};

// The canvas an object belongs to (nearest ancestor with one, itself included), or null.
Canvas* canvas_of(const GameObject& go);

}  // namespace rb

// An image: a sprite of the game's atlas (or a flat, optionally rounded panel when no sprite is
// named), drawn whole, nine-sliced, or filled up to `fill_amount` (cooldown overlays).
#pragma once

#include <string>

#include "platform/ui/graphic.h"

namespace rb {

class Image : public Graphic {
 public:
  std::string sprite;                 // atlas frame name; "" for a flat panel
  std::string type = "simple";        // simple, sliced, filled
  std::string fill_method = "radial"; // horizontal, vertical, radial (clockwise from the top)
  float fill_amount = 1;              // 0..1, filled images only
  float corner_radius = 0;            // flat panels, canvas units
  bool preserve_aspect = false;       // fit the sprite inside the rectangle

  static void declare(Declare<Image>& d) {
    d.base<Graphic>()
        .field("sprite", &Image::sprite)
        .field("type", &Image::type)
        .field("fill_method", &Image::fill_method)
        .field("fill_amount", &Image::fill_amount)
        .field("corner_radius", &Image::corner_radius)
        .field("preserve_aspect", &Image::preserve_aspect);
  }

  // Clamped to 0..1 (a cooldown may overshoot below 0 for one frame).
  void set_fill_amount(float a);
  void draw(UIDraw& d, const UIRectF& r) override;
};

}  // namespace rb

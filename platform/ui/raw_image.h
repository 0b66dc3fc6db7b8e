// A whole texture shown in a rectangle: the minimap's render texture.
#pragma once

#include <memory>

#include "platform/render/texture.h"
#include "platform/ui/graphic.h"

namespace rb {

class RawImage : public Graphic {
 public:
  std::shared_ptr<render::Texture> texture;  // set from code; nothing is drawn while empty
  Vec4 uv_rect{0, 0, 1, 1};                  // u0, v0, u1, v1

  static void declare(Declare<RawImage>& d) { d.base<Graphic>(); }
  void draw(UIDraw& d, const UIRectF& r) override;
};

}  // namespace rb

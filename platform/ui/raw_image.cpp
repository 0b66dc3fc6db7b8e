/*
 * Draws a texture part chosen by uv_rect, stretched over the widget's rectangle, without keeping
 * proportions.
 */
#include "platform/ui/raw_image.h"

namespace rb {

void RawImage::draw(UIDraw& d, const UIRectF& r) {
  if (!texture) return;
  render::Rect o = d.to_output(r);
  render::DrawStyle s = d.style(o, texture.get(), final_color());
  d.list.texture(*texture, o, s, {uv_rect.x, uv_rect.y, uv_rect.z, uv_rect.w});
}

}  // namespace rb

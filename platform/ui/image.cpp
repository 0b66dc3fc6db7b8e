/*
 * Draws a sprite or a flat panel in one of several shapes. The rectangle is converted to output
 * space and perhaps shrunk to the sprite's proportions before a style is requested, because the
 * sort order depends on the final bounds and the texture sampled.
 */
#include "platform/ui/image.h"

#include <algorithm>

#include "platform/render/atlas.h"

namespace rb {

void Image::set_fill_amount(float a) { fill_amount = std::clamp(a, 0.0f, 1.0f); }

void Image::draw(UIDraw& d, const UIRectF& r) {
  Color c = final_color();
  // Leaving before style() keeps an invisible image from raising the order of later items.
  if (c.a <= 0) return;
  render::Rect o = d.to_output(r);
  const render::SpriteFrame* frame = nullptr;
  if (!sprite.empty() && d.atlas) frame = &d.atlas->get(sprite);
  if (frame && preserve_aspect && frame->size.x > 0 && frame->size.y > 0) {
    float k = std::min(o.w / frame->size.x, o.h / frame->size.y);
    float w = frame->size.x * k, h = frame->size.y * k;
    // Centres the fitted sprite: a 50x50 frame in a 100x50 box gets k = 1 and moves 25 right.
    o = {o.x + (o.w - w) / 2, o.y + (o.h - h) / 2, w, h};
  }
  const render::Texture* tex = frame ? frame->texture.get() : d.white_texture();
  render::DrawStyle s = d.style(o, tex, c);
  if (type == "filled") {
    // Clamped again because the public field can be set without the setter.
    float a = std::clamp(fill_amount, 0.0f, 1.0f);
    if (a <= 0) return;
    render::FillMethod m = fill_method == "horizontal" ? render::FillMethod::horizontal
                           : fill_method == "vertical" ? render::FillMethod::vertical
                                                       : render::FillMethod::radial;
    const render::SpriteFrame& f = frame ? *frame : (d.atlas ? d.atlas->white() : d.list.white());
    d.list.image_filled(f, o, a, m, s);
    return;
  }
  if (frame) {
    d.list.image(*frame, o, s, type == "sliced" ? d.to_output(1.0f) : 0.0f);
  } else if (corner_radius > 0) {
    // A radius above half the shorter side would make the corners overlap.
    d.list.rounded_rect(o, std::min(d.to_output(corner_radius), std::min(o.w, o.h) / 2), s);
  } else {
    d.list.rect(o, s);
  }
}

}  // namespace rb

#include "platform/ui/graphic.h"

#include <algorithm>

#include "platform/render/atlas.h"
#include "platform/ui/canvas.h"

namespace rb {

render::Color to_render(Color c) { return {c.r, c.g, c.b, c.a}; }

render::Rect UIDraw::to_output(const UIRectF& r) const {
  if (!canvas) return r;
  Vec2 lo = canvas->to_output({r.x, r.y});
  float k = canvas->output_scale();
  return {lo.x, lo.y, r.w * k, r.h * k};
}

float UIDraw::to_output(float len) const { return canvas ? len * canvas->output_scale() : len; }

const render::Texture* UIDraw::white_texture() const {
  return atlas ? atlas->white().texture.get() : list.white().texture.get();
}

render::DrawStyle UIDraw::style(const render::Rect& b, const render::Texture* tex, Color c) {
  // An item must sort above every earlier item it overlaps that samples another texture (the
  // batcher regroups by texture inside one order); over the same texture it may share the order,
  // because the batcher keeps submission order within a texture.
  int order = base_order;
  for (const Placed& p : placed_)
    if (p.r.overlaps(b)) order = std::max(order, p.order + (p.tex != tex ? 1 : 0));
  placed_.push_back({b, tex, order});
  render::DrawStyle s;
  s.color = to_render(c);
  s.order = order;
  s.layer = 5;  // "UI"
  return s;
}

}  // namespace rb

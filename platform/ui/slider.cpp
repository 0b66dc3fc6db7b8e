/*
 * Maps between a value range and a 0..1 position, which drives the fill and handle through their
 * anchors.
 */
#include "platform/ui/slider.h"

#include <algorithm>
#include <cmath>

namespace rb {

void Slider::set_value(float v, bool notify) {
  float lo = std::min(min_value, max_value), hi = std::max(min_value, max_value);
  // NaN would pass through clamp unchanged, so non-finite input becomes the low end.
  if (!std::isfinite(v)) v = lo;
  v = std::clamp(v, lo, hi);
  if (whole_numbers) v = std::round(v);
  if (v == value) return;
  value = v;
  if (notify) on_value_changed.invoke(value);
}

float Slider::normalized_value() const {
  if (max_value == min_value) return 0;
  // Also works for a reversed range: min 10, max 0 and value 4 give 0.6.
  return std::clamp((value - min_value) / (max_value - min_value), 0.0f, 1.0f);
}

void Slider::refresh() {
  float t = normalized_value();
  if (UIRect* f = fill_rect.get()) {
    // With zero size the fill spans exactly its anchors, t of the parent's width.
    f->anchor_min = {0, 0};
    f->anchor_max = {t, 1};
    f->size = {0, 0};
    f->pivot = {0, 0.5f};
    f->anchored_position = {0, 0};
  }
  if (UIRect* h = handle_rect.get()) {
    h->anchor_min = {t, 0};
    h->anchor_max = {t, 1};
    h->anchored_position = {0, 0};
  }
}

void Slider::pointer_drag(const PointerEvent& e) {
  UIRectF r = ui_rect_of(game_object());
  if (r.w <= 0) return;
  float t = std::clamp((e.canvas_point.x - r.x) / r.w, 0.0f, 1.0f);
  set_value(min_value + t * (max_value - min_value));
}

}  // namespace rb

// A slider: a value between min and max, shown by the fill child's width (and a handle), and
// draggable when interactable. The health readout of the hero bar is one, value 0..1.
#pragma once

#include "platform/ui/selectable.h"
#include "platform/ui/ui_event.h"

namespace rb {

class Slider : public Selectable {
 public:
  float min_value = 0;
  float max_value = 1;
  float value = 1;
  bool whole_numbers = false;
  Ref<UIRect> fill_rect;    // stretched from the left to the value
  Ref<UIRect> handle_rect;  // centred on the value, optional
  UIEvent<float> on_value_changed;

  static void declare(Declare<Slider>& d) {
    d.base<Selectable>()
        .field("min_value", &Slider::min_value)
        .field("max_value", &Slider::max_value)
        .field("value", &Slider::value)
        .field("whole_numbers", &Slider::whole_numbers)
        .field("fill_rect", &Slider::fill_rect)
        .field("handle_rect", &Slider::handle_rect)
        .field("on_value_changed", &Slider::on_value_changed);
  }

  // Clamps (and rounds for whole numbers); notifies when the value changed.
  void set_value(float v, bool notify = true);
  float normalized_value() const;
  // Moves the fill and the handle to the value; the UI calls it before each layout.
  void refresh();

  void pointer_down(const PointerEvent& e) override { pointer_drag(e); }
  void pointer_drag(const PointerEvent& e) override;
};

}  // namespace rb

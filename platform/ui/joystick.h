// The on-screen virtual joystick: a base and a knob inside a touch zone (this widget's
// rectangle). Where a thumb lands inside the zone the base comes to it (when floating); dragging
// moves the knob up to `radius` away, and the device's input reads the joystick by name as
// touched, x, y in -1..1 and the knob's distance as a fraction of the radius. Releasing puts the
// knob back and reports it untouched. The mouse drives it the same way for desktop testing.
#pragma once

#include <string>

#include "platform/ui/selectable.h"

namespace rb {

class Joystick : public Selectable {
 public:
  std::string joystick_name = "Move";
  float radius = 80;        // canvas units the knob may travel
  bool floating = true;     // the base comes to where the thumb lands
  Ref<UIRect> base;
  Ref<UIRect> knob;

  static void declare(Declare<Joystick>& d) {
    d.base<Selectable>()
        .field("joystick_name", &Joystick::joystick_name)
        .field("radius", &Joystick::radius)
        .field("floating", &Joystick::floating)
        .field("base", &Joystick::base)
        .field("knob", &Joystick::knob);
  }

  void start() override;
  void pointer_down(const PointerEvent& e) override;
  void pointer_drag(const PointerEvent& e) override;
  void pointer_up(const PointerEvent& e) override;
  void on_disable() override;

  bool held() const { return held_; }

 private:
  void release();
  bool held_ = false;
  Vec2 centre_{0, 0};     // canvas units, where the base sits while held
  Vec2 base_home_{0, 0};  // the base's anchored position at rest
};

}  // namespace rb

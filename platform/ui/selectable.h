// The base of widgets that take the pointer: buttons, sliders, input fields, dropdowns and the
// joystick. The UI routes each pointer (the mouse, each finger) to the topmost widget under it
// when it goes down, keeps sending that widget the drags, and on release calls click when the
// pointer is still over the same widget — a press dragged off a button and released elsewhere
// does not click it. Its target graphic is tinted by state.
#pragma once

#include "platform/ui/graphic.h"

namespace rb {

class Canvas;

struct PointerEvent {
  int pointer = -1;        // -1 the mouse, otherwise a finger id
  Vec2 screen{0, 0};       // pixels, origin bottom-left
  Vec2 canvas_point{0, 0}; // the same point in the widget's canvas units
};

class Selectable : public Component {
 public:
  bool interactable = true;
  Ref<Graphic> target_graphic;  // default: the Graphic on this object
  Color normal_color{1, 1, 1, 1};
  Color highlighted_color{0.93f, 0.93f, 0.93f, 1};
  Color pressed_color{0.76f, 0.76f, 0.76f, 1};
  Color disabled_color{0.62f, 0.62f, 0.62f, 0.7f};

  static void declare(Declare<Selectable>& d) {
    d.field("interactable", &Selectable::interactable)
        .field("target_graphic", &Selectable::target_graphic)
        .field("normal_color", &Selectable::normal_color)
        .field("highlighted_color", &Selectable::highlighted_color)
        .field("pressed_color", &Selectable::pressed_color)
        .field("disabled_color", &Selectable::disabled_color);
  }

  // Takes pointers only while active, enabled and interactable.
  bool accepts_pointer() const { return interactable && is_active_and_enabled(); }

  virtual void pointer_down(const PointerEvent&) {}
  virtual void pointer_drag(const PointerEvent&) {}
  virtual void pointer_up(const PointerEvent&) {}
  virtual void pointer_click(const PointerEvent&) {}

  void late_update() override;  // applies the tint

  // Set by the UI.
  bool pressed = false;
  bool hovered = false;
};

}  // namespace rb

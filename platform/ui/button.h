// A clickable button: listeners from code (on_click.add) and calls from content ("on_click").
#pragma once

#include "platform/ui/selectable.h"
#include "platform/ui/ui_event.h"

namespace rb {

class Button : public Selectable {
 public:
  UIEvent<> on_click;

  static void declare(Declare<Button>& d) {
    d.base<Selectable>().field("on_click", &Button::on_click).method("Click", &Button::press);
  }

  // Runs the click when interactable and active; returns whether it ran.
  bool click();
  void press() { click(); }
  void pointer_click(const PointerEvent&) override { click(); }
};

}  // namespace rb

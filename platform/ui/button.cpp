/*
 * Runs the click listeners only while the button accepts the pointer.
 */
#include "platform/ui/button.h"

namespace rb {

bool Button::click() {
  if (!accepts_pointer()) return false;
  Ref<Button> self(this);
  on_click.invoke();
  (void)self;
  return true;
}

}  // namespace rb

// A square of the dice board. The turn logic reads neither field; the board's look does (each kind
// has its own picture on the square).
#pragma once

#include "platform/core/world.h"

namespace rb {

class Scr_Home : public Component {
 public:
  enum typeHome { none = 0, home = 1, travel = 2, prison = 3, lukky = 4 };

  int home_int = 0;         // the square's number, set in the scene
  typeHome type = none;     // what kind of square this is

  static void declare(Declare<Scr_Home>& d) {
    d.field("home_int", &Scr_Home::home_int).field("typeHome", &Scr_Home::type);
  }
};

}  // namespace rb

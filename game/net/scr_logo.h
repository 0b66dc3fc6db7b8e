// The start scene's logo; its link button has no behaviour.
#pragma once

#include "platform/core/world.h"

namespace rb {

class Scr_logo : public Component {
 public:
  static void declare(Declare<Scr_logo>& d) { d.method("btnLink", &Scr_logo::btnLink); }
  void btnLink() {}
};

}  // namespace rb

// The rating button: opens the game's page in the platform's store (the iOS store on iOS, the
// Android store everywhere else).
#pragma once

#include "platform/core/world.h"

namespace rb {

class Scr_Rate : public Component {
 public:
  static void declare(Declare<Scr_Rate>& d) { d.method("btnRate", &Scr_Rate::btnRate); }
  void btnRate();
};

}  // namespace rb

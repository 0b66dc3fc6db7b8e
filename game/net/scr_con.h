// A navigation button's handler: back to the lobby "room_name" by a plain scene load.
#pragma once

#include "platform/core/world.h"

namespace rb {

class ScrCon : public Component {
 public:
  static void declare(Declare<ScrCon>& d) { d.method("Goto", &ScrCon::Goto); }
  void Goto() { world().load_scene("room_name"); }
};

}  // namespace rb

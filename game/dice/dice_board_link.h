// The lobby's way to the dice board: a button handler that loads the board's scene. The way back
// is ScrCon on the board's back button.
#pragma once

#include "platform/core/world.h"

namespace rb {

inline constexpr const char* kDiceBoardScene = "dice_board";

class DiceBoardLink : public Component {
 public:
  static void declare(Declare<DiceBoardLink>& d) { d.method("Open", &DiceBoardLink::Open); }
  void Open() { world().load_scene(kDiceBoardScene); }
};

}  // namespace rb

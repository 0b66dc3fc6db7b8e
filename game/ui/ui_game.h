// The match scene's interface root: registers itself as UI_Game::In on its first frame.
#pragma once

#include "platform/core/world.h"

namespace rb {

class UI_Game : public Component {
 public:
  RB_NO_DECLARATIONS(UI_Game)
  static UI_Game* In() { return current_singleton<UI_Game>(); }
  void start() override { world().set_singleton(this); }
};

}  // namespace rb

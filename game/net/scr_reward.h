// The reward badge of the lobby: placed in the scene, no behaviour of its own (the rewarded
// video is the lobby controller's).
#pragma once

#include "platform/core/world.h"

namespace rb {

class Scr_Reward : public Component {
 public:
  RB_NO_DECLARATIONS(Scr_Reward)
};

}  // namespace rb

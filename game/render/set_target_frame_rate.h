// Fixes the app's frame rate when its scene starts: vertical sync off, then pacing at
// `targetFrameRate` frames per second.
#pragma once

#include "platform/core/world.h"

namespace rb {

class SetTargetFrameRate : public Component {
 public:
  int32_t targetFrameRate = 30;  // frames per second

  static void declare(Declare<SetTargetFrameRate>& d) {
    d.field("targetFrameRate", &SetTargetFrameRate::targetFrameRate);
  }
  void start() override;
};

}  // namespace rb

// Placed in a scene, tells the hosting page on the scene's first frame to switch its own video
// ads off (the match scene: no page ads over the arena).
#pragma once

#include "platform/core/world.h"

namespace rb {

class html_adsOff : public Component {
 public:
  RB_NO_DECLARATIONS(html_adsOff)
  void start() override;
};

}  // namespace rb

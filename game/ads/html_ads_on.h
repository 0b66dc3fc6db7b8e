// Placed in a scene, tells the hosting page on the scene's first frame to switch its own video
// ads on.
#pragma once

#include "platform/core/world.h"

namespace rb {

class html_adsOn : public Component {
 public:
  RB_NO_DECLARATIONS(html_adsOn)
  void start() override;
};

}  // namespace rb

// The loading scene's timer: three seconds after its first frame, the start scene.
#pragma once

#include "platform/core/world.h"

namespace rb {

class ads_loading : public Component {
 public:
  RB_NO_DECLARATIONS(ads_loading)
  void start() override { start_coroutine(Load()); }

 private:
  Co Load();
};

}  // namespace rb

// A placeholder of the ads layout: it waits 2 seconds after its first frame and does nothing
// more; no banner or pop-up is shown.
#pragma once

#include "platform/core/world.h"

namespace rb {

class ads_banner : public Component {
 public:
  RB_NO_DECLARATIONS(ads_banner)
  void start() override { start_coroutine(Wait()); }
  bool waited = false;  // the 2 seconds are over

 private:
  Co Wait() {
    co_await wait_seconds(2.0f);
    waited = true;
  }
};

}  // namespace rb

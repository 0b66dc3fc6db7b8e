// The ads layout's placeholders: each waits 2 seconds after its first frame and does nothing
// more; no banner or pop-up is shown.
#pragma once

#include "platform/core/world.h"

namespace rb {

class TwoSecondWait : public Component {
 public:
  void start() override { start_coroutine(Wait()); }
  bool waited = false;  // the 2 seconds are over

 private:
  Co Wait() {
    co_await wait_seconds(2.0f);
    waited = true;
  }
};

}  // namespace rb

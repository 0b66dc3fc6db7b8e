// A placeholder of the ads layout (see two_second_wait.h).
#pragma once

#include "game/ads/two_second_wait.h"

namespace rb {

class admob_loadpopup : public TwoSecondWait {
 public:
  RB_NO_DECLARATIONS(admob_loadpopup)
};

}  // namespace rb

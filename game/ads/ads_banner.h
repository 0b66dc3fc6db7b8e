// A placeholder of the ads layout (see two_second_wait.h).
#pragma once

#include "game/ads/two_second_wait.h"

namespace rb {

class ads_banner : public TwoSecondWait {
 public:
  RB_NO_DECLARATIONS(ads_banner)
};

}  // namespace rb

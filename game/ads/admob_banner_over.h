// A placeholder of the ads layout: banners and pop-ups are not shown, so it has no behaviour.
#pragma once

#include "platform/core/world.h"

namespace rb {

class admob_bannerOver : public Component {
 public:
  RB_NO_DECLARATIONS(admob_bannerOver)
};

}  // namespace rb

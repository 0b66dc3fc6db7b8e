// A placeholder of the ads layout: banners and pop-ups are not shown, so it has no behaviour.
#pragma once

#include "platform/core/world.h"

namespace rb {

class admob_remove : public Component {
 public:
  RB_NO_DECLARATIONS(admob_remove)
};

}  // namespace rb

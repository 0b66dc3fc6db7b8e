// Quits the app when the escape key goes down; the Android back button sends that key. Scenes
// that should leave the app on back carry it (the lobby and the start scene).
#pragma once

#include "platform/core/world.h"

namespace rb {

class QuitOnBack : public Component {
 public:
  RB_NO_DECLARATIONS(QuitOnBack)
  void update() override;
};

}  // namespace rb

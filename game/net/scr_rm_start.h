// The start scene "room_start": on its first frame it turns offline mode on and passes straight
// on to the lobby; its Online and Offline buttons choose the mode when the player comes back here.
#pragma once

#include "platform/core/world.h"

namespace rb {

class Scr_RM_Start : public Component {
 public:
  Ref<GameObject> panel_not_net;  // the no-network panel: "no internet" for 2 seconds

  static void declare(Declare<Scr_RM_Start>& d) {
    d.field("panel_not_net", &Scr_RM_Start::panel_not_net)
        .method("Btn_Online", &Scr_RM_Start::Btn_Online)
        .method("Btn_Offline", &Scr_RM_Start::Btn_Offline)
        .method("notnet", &Scr_RM_Start::notnet);
  }

  void start() override;
  void Btn_Online();
  void Btn_Offline();
  void notnet();  // hides the no-network panel (a delayed call by name)
};

}  // namespace rb

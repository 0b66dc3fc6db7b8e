// The lobby's buttons of the browser app: "Install" while the browser offers to install the game
// on the home screen, "Update ready" while a new build of the game waits to be taken. The hosting
// page decides what it offers (ringboundAppOffers(): "install", "update", both or neither); the
// lobby asks it twice a second and shows the buttons for what it offers, hiding the rest. The
// buttons live in the lobby alone, so an update is never taken in a match. Builds without such a
// page offer neither.
#pragma once

#include "platform/core/world.h"

namespace rb {

class Lobby_App : public Component {
 public:
  Ref<GameObject> btnInstall;
  Ref<GameObject> btnUpdate;

  static void declare(Declare<Lobby_App>& d) {
    d.field("btnInstall", &Lobby_App::btnInstall)
        .field("btnUpdate", &Lobby_App::btnUpdate)
        .method("checkPage", &Lobby_App::checkPage)
        .method("Btn_Install", &Lobby_App::Btn_Install)
        .method("Btn_Update", &Lobby_App::Btn_Update);
  }

  void start() override;
  // Shows the buttons for what the page offers now.
  void checkPage();
  void Btn_Install();
  void Btn_Update();
};

}  // namespace rb

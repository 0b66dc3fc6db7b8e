#include "game/net/lobby_app.h"

#include <sstream>

#include "platform/ads/page_bridge.h"

namespace rb {

RB_COMPONENT(Lobby_App)

void Lobby_App::start() {
  checkPage();
  invoke_repeating("checkPage", 0.5f, 0.5f);
}

void Lobby_App::checkPage() {
  bool install = false, update = false;
  std::istringstream offers(ads::PageBridge::get().ask("ringboundAppOffers"));
  for (std::string word; offers >> word;) {
    install = install || word == "install";
    update = update || word == "update";
  }
  if (GameObject* b = btnInstall.get(); b && b->active_self() != install) b->set_active(install);
  if (GameObject* b = btnUpdate.get(); b && b->active_self() != update) b->set_active(update);
}

// The page shows the browser's own install dialog; whatever the player answers, the next check
// hides the button (a prompt is offered once).
void Lobby_App::Btn_Install() {
  ads::PageBridge::get().call("ringboundInstall", "install");
  checkPage();
}

// The page takes the waiting build and loads again from it.
void Lobby_App::Btn_Update() {
  ads::PageBridge::get().call("ringboundUpdate", "update");
  checkPage();
}

}  // namespace rb

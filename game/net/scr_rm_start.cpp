#include "game/net/scr_rm_start.h"

#include "platform/app/runner/device.h"
#include "platform/net/network.h"

namespace rb {

void Scr_RM_Start::start() {
  world().store().set_int("ads", 0);
  if (GameObject* p = panel_not_net.get()) p->set_active(false);
  net::Network::get().set_offline_mode(true);
  world().load_scene("room_name");
}

void Scr_RM_Start::Btn_Online() {
  if (Device::of(world()).internet_reachable()) {
    net::Network::get().set_offline_mode(false);
    world().load_scene("room_name");
    return;
  }
  if (GameObject* p = panel_not_net.get()) p->set_active(true);
  invoke("notnet", 2.0f);
}

void Scr_RM_Start::Btn_Offline() {
  net::Network& n = net::Network::get();
  // Still connected: close the connection first; the player presses again once it is closed.
  // (Offline mode counts as connected, and disconnecting there ends it.)
  if (n.connected()) {
    n.disconnect();
    return;
  }
  n.set_offline_mode(true);
  world().load_scene("room_name");
}

void Scr_RM_Start::notnet() {
  if (GameObject* p = panel_not_net.get()) p->set_active(false);
}

RB_COMPONENT(Scr_RM_Start)

}  // namespace rb

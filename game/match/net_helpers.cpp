#include "game/match/net_helpers.h"

namespace rb::match {

void send_kill_credit(GameObject& shooter) {
  net::NetworkView* v = view_of(shooter);
  if (!v) {
    // An avatar without a network identity lives on this device only: credit it here.
    for (auto& c : shooter.components())
      if (c->type().method("AddScore")) {
        c->call("AddScore");
        return;
      }
    return;
  }
  // To the device that controls the shooter, where its score and box points are kept: its owner,
  // or the master client while it has no owner in the room (a bot of the room). A call to this
  // device runs here at once.
  net::Network& net = net::Network::of(shooter.world());
  const net::Player* to = v->owner();
  if (!to || to->is_inactive) to = net.master_client();
  if (!to) return;
  v->rpc("AddScore", net::RpcTarget::One, net::Values::array(), to->id);
}

void hand_to_shooter(GameObject& object, const GameObject& shooter) {
  net::NetworkView* target = view_of(object);
  const net::NetworkView* from = view_of(shooter);
  if (!target || !from || from->owner_id() == 0 || !from->owner()) return;
  target->transfer_ownership(from->owner_id());
}

}  // namespace rb::match

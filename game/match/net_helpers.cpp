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
  if (v->owner_id() != 0)
    v->rpc("AddScore", net::RpcTarget::One, net::Values::array(), v->owner_id());
  else
    v->rpc("AddScore", net::RpcTarget::Others);
}

void hand_to_shooter(GameObject& object, const GameObject& shooter) {
  net::NetworkView* target = view_of(object);
  const net::NetworkView* from = view_of(shooter);
  if (!target || !from || from->owner_id() == 0 || !from->owner()) return;
  target->transfer_ownership(from->owner_id());
}

}  // namespace rb::match

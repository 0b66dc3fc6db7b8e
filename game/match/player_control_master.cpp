// The master client's housekeeping, run by the local avatar: a player whose avatar starts bids for
// the master role (8 chances in 10) and, 3 seconds later, looks for players of the room that have
// no avatar in the arena; one still without an avatar 20 seconds on is disconnected. This clears
// rooms of players who are connected but not playing (never spawned, or dead and not gone yet).
// Avatars are recognised by their owner's nick name, as exact text.
#include "game/match/player_control.h"

#include "game/match/net_helpers.h"

namespace rb {

namespace {

bool has_avatar_named(World& w, const std::string& nick) {
  for (GameObject* o : w.find_all_with_tag("Player"))
    if (auto* pc = o->get_component<Player_Control>(); pc && pc->player_name == nick) return true;
  return false;
}

}  // namespace

void Player_Control::master_bid() {
  World& w = world();
  if (w.random().range(0, 10) > 7) return;
  net::Network& net = net::Network::of(w);
  if (const net::Player* me = net.local_player()) net.set_master_client(me->id);
  invoke("setMaster", kMasterCheckDelay);
}

void Player_Control::setMaster() {
  if (!is_local()) return;
  World& w = world();
  w.log().info("mas");
  const std::vector<GameObject*> avatars = w.find_all_with_tag("Player");
  for (const net::Player* p : net::Network::of(w).players()) {
    bool found = false;
    for (GameObject* o : avatars) {
      auto* pc = o->get_component<Player_Control>();
      if (pc && pc->player_name == p->nick_name) {
        w.log().info("OK" + pc->player_name);
        found = true;
        break;
      }
    }
    if (!found) {
      w.log().info("SenK" + p->nick_name);
      start_coroutine(KickPlayer(p->id));
    }
  }
}

Co Player_Control::KickPlayer(int playerkicj) {
  co_await wait_seconds(kKickGrace);
  World& w = world();
  net::Network& net = net::Network::of(w);
  const net::Player* p = net.player(playerkicj);
  if (!p || !net.is_master_client()) co_return;
  const std::string nick = p->nick_name;
  if (has_avatar_named(w, nick)) co_return;
  w.log().info("Kick" + nick);
  net.close_connection(playerkicj);
}

}  // namespace rb

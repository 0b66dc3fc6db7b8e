// Rejoin after a dropped connection.
//
// A player whose connection drops without leaving (no Leave, no WebSocket close of its own, not
// kicked) stays in the room as inactive for the room's grace time: its seat, actor number,
// properties and objects stay as they are, frozen (nobody controls them, nothing is destroyed,
// nothing goes to the master), and the other players are told nothing. The master role moves
// if the master dropped; it comes back only by a bid (SetMaster), like anyone's.
//
// Only the same player may take the seat back: its Joined carried a secret rejoin token (128
// random bits), and a rejoin names the actor and carries that token, compared in constant time.
// On success the player gets the room as a late joiner would (its own objects included, owner
// unchanged) and plays on as the same actor. A grace time that runs out ends the seat the way a
// lost connection always did.
#include "room.h"

#include "log.h"

#include <openssl/crypto.h>

namespace ringbound::rooms {

using namespace wire;

void Room::go_inactive(Member& m) {
  m.peer.reset();
  m.outbox.clear();
  m.inactive_until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(hooks_.rejoin_grace));
  if (master_ == m.actor) {
    master_ = 0;
    for (const auto& [actor, other] : members_)
      if (other.peer) {
        master_ = actor;
        break;
      }
    if (master_ != 0) send_all(seal(fbb_, CreateMasterChanged(fbb_, master_)));
  }
  spdlog::info("event=inactive room={} actor={} grace={} master={}", info_.name, m.actor, hooks_.rejoin_grace, master_);
}

void Room::expire_inactive() {
  auto now = std::chrono::steady_clock::now();
  std::vector<int> expired;
  for (const auto& [actor, m] : members_)
    if (!m.peer && m.inactive_until <= now) expired.push_back(actor);
  for (int actor : expired) remove_member(actor, "rejoin_grace");  // the last one closes the room
}

void Room::rejoin(const std::shared_ptr<Peer>& peer, int actor, const std::string& token, const std::string& nick) {
  Member* m = closed_ ? nullptr : find(actor);
  bool ok = m && !m->rejoin_token.empty() && token.size() == m->rejoin_token.size() &&
            CRYPTO_memcmp(token.data(), m->rejoin_token.data(), token.size()) == 0;
  if (!ok) {
    spdlog::warn("event=rejoin_refused room={} actor={} peer={} reason={}", info_.name, actor, peer->describe(),
                 !m ? "no_such_seat" : "wrong_token");
    peer->join_refused("RejoinRefused");
    return;
  }
  if (find(peer.get())) {
    peer->join_refused("AlreadyJoined");
    return;
  }
  if (m->peer) {
    // The old connection is still taken for alive (the client noticed the drop first): the
    // token says this is the same player, so the new connection takes over and the old one goes.
    std::shared_ptr<Peer> old = std::move(m->peer);
    old->left_room();
    old->kick("Rejoined");
  }
  m->peer = peer;
  m->outbox.clear();
  if (!nick.empty()) m->nick = nick.substr(0, 32);
  if (master_ == 0) {
    master_ = actor;  // the room had nobody to run it
    send_all(seal(fbb_, CreateMasterChanged(fbb_, master_)), actor);
  }
  peer->joined_room(shared_from_this(), actor);
  send_room(*m, true);
  spdlog::info("event=rejoined room={} actor={} peer={} players={}", info_.name, actor, peer->describe(), members_.size());
}

}  // namespace ringbound::rooms

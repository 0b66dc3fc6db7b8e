// The few questions match code asks the networking service about a networked object, answered
// also for objects made without it (tests and benchmarks build avatars directly in a world; such
// an object counts as this device's own).
#pragma once

#include "platform/core/world.h"
#include "platform/net/network.h"

namespace rb::match {

inline net::NetworkView* view_of(const GameObject& o) { return o.get_component<net::NetworkView>(); }

// This device controls the object (decides its moves and its death).
inline bool controls(const GameObject& o) {
  const net::NetworkView* v = view_of(o);
  return !v || v->is_mine();
}

// Removes a networked object on every device (a plain object just goes).
inline void net_destroy(GameObject& o) {
  if (view_of(o))
    net::Network::of(o.world()).destroy(&o);
  else
    o.world().destroy(&o);
}

// The kill credit: the remote call "AddScore" on the shooter's avatar, to the one device that
// controls it (its owner, or the master client for a bot still owned by the room).
void send_kill_credit(GameObject& shooter);

// Hands a bot's object (the bot or one of its heroes) to the player who owns the shooter's
// avatar; nothing when the shooter has no owning player.
void hand_to_shooter(GameObject& object, const GameObject& shooter);

}  // namespace rb::match

// The online half of the network client: the room service's wire over the transport.
//
// connect() walks name server -> regional master; a room is joined on the game server the master
// names, with the ticket it signs; leaving returns to the master. Socket work happens on the
// transport's thread; poll() (the frame's network dispatch) reads what arrived. Messages about the
// room go through Network::deliver, so they wait while incoming messages are paused.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/network.h"
#include "platform/net/transport/transport.h"

namespace rb::net {

struct OnlineOptions {
  std::string name_server;  // ws://host:port
  std::function<std::unique_ptr<ringbound::net::Transport>()> make_transport;  // default: native
  // Seconds a dropped connection inside a room tries to take its seat back (the room keeps it
  // 20 s by default; the margin is for the trip).
  double rejoin_seconds = 18;
};

std::unique_ptr<Session> make_online_session(Network& net, OnlineOptions options);

}  // namespace rb::net

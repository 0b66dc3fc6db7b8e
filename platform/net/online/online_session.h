// The online half of the network client: the room service's wire over the transport.
//
// connect() walks name server -> regional master; a room is joined on the game server the master
// names, with the ticket it signs; leaving returns to the master. Socket work happens on the
// transport's thread; poll() (the frame's network dispatch) reads what arrived. Messages about the
// room go through Network::deliver, so they wait while incoming messages are paused.
//
// The server is a stranger too: every message is verified and checked (finite numbers, sane
// sizes and ids) before anything of it is used, what one frame reads is bounded, and so is what
// waits while the game holds its messages; a server past those bounds is left.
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
  // A server that takes the connection but never answers Hello is left after this many seconds,
  // as a connection that failed.
  double welcome_timeout = 10;
  // What one frame reads from the server (bytes); the rest waits for the next frame, held by the
  // transport up to its own bound.
  std::size_t frame_budget = 256 * 1024;
  // Room messages held while the game pauses incoming messages (a scene load, the match's first
  // second): a server that sends more than this meanwhile is left, as a lost connection.
  std::size_t max_held_messages = 20000;
  std::size_t max_held_bytes = 8 << 20;
  // Seconds a dropped connection inside a room tries to take its seat back (the room keeps it
  // 20 s by default; the margin is for the trip).
  double rejoin_seconds = 18;
};

std::unique_ptr<Session> make_online_session(Network& net, OnlineOptions options);

}  // namespace rb::net

// Join tickets: a master server admits a player to a room on a game server by handing it a
// ticket signed with the secret that masters and game servers share (HMAC-SHA256). The game
// server checks the signature, the expiry, the room and the game version before it lets the
// player in, so a client cannot pick its own room past the master's matchmaking or a full room.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ringbound::rooms {

struct Ticket {
  std::string room;
  std::string version;     // verNetwork of the player's game
  int region = 0;
  std::string id;          // seat reservation id, random
  std::uint64_t expires_ms = 0;  // unix time in milliseconds
  bool create = false;     // the room is new: the game server opens it on this join
  int max_players = 8;
  bool visible = true;
  bool open = true;
  bool cleanup_on_leave = true;
};

std::string sign_ticket(const Ticket& t, const std::string& secret);

// Returns the ticket when its signature is good; expiry is the caller's check.
std::optional<Ticket> verify_ticket(const std::string& text, const std::string& secret);

std::string random_hex(int bytes);
std::uint64_t unix_ms();

}  // namespace ringbound::rooms

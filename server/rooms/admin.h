// Operators' requests on the service's own port, behind a token read from a file:
//   GET  /admin/rooms                                   the rooms and their players (JSON)
//   POST /admin/rooms/close  {"room": NAME}             no one joins any more, everyone inside is
//                                                       disconnected ("RoomClosed"), the room ends
//   POST /admin/rooms/kick   {"room": NAME, "player": ID}  disconnects one player ("KickedByServer")
//   POST /admin/drain                                   as the first SIGTERM: no newcomers, the rooms
//                                                       play on until empty (or drain_seconds), exit 0
// Each carries "Authorization: Bearer <token>"; without the right one the answer is 401 and a
// log line. With no admin_token_file in the settings the requests are off (404).
#pragma once

#include <string>
#include <string_view>

namespace ringbound::rooms {

// Reads the token: the file's first line, at least 16 characters. An error text, or empty.
std::string read_admin_token(const std::string& path, std::string& token);

// True when the "Authorization" header carries `token` (compared in constant time).
bool admin_authorized(std::string_view authorization, const std::string& token);

}  // namespace ringbound::rooms

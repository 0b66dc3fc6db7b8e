// The master's matchmaking, free of the socket: decoded requests in (the lobby's numbers, a
// seat in a random room, a new room), answers out as sealed wire messages (LobbyJoined,
// RoomAssigned with its signed ticket, JoinRandomFailed, CreateRoomFailed). One desk per master
// connection, made at its Hello: it holds the connection's one outstanding seat promise, asking
// again gives that one back, and the address's and the server's counts of promises are kept
// (PromiseBook). The directory may answer from another thread: every answer goes through `home`
// (the connection's loop) before `answer` sends it.
#pragma once

#include "directory.h"
#include "protocol/codec.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ringbound::rooms {

class Server;

class MasterDesk : public std::enable_shared_from_this<MasterDesk> {
 public:
  using Home = std::function<void(std::function<void()>)>;
  using Answer = std::function<bool(const wire::Buffer&)>;  // false: the connection is gone

  MasterDesk(Server& server, std::string address, std::string version, int region, Home home, Answer answer);

  void join_lobby();
  void join_random();
  // `wanted`: the name and options as asked (version and region are the desk's own).
  void create_room(RoomInfo wanted);

 private:
  bool known_region() const;
  void forget_promise();  // asking again: the seat promised before goes back
  // Within the address's and the server's counts, `go`; else the refusal.
  void within_count(bool create, std::function<void()> go);
  std::function<void(std::optional<Assignment>)> back_home(bool create);
  void assigned(std::optional<Assignment> a, bool create, const std::string& refused);

  Server& server_;
  std::string address_, version_;
  int region_;
  Home home_;
  Answer answer_;
  std::string promised_room_, promised_ticket_;
};

}  // namespace ringbound::rooms

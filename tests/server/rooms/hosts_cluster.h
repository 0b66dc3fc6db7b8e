// The room service laid out as several hosts, each process on a loopback address of its own:
// Redis (with a password, and an ACL user held to one key prefix) and the name server on
// 127.0.0.2, the "eu" master on 127.0.0.3 and the "us" master on 127.0.0.4, two "eu" game servers
// on 127.0.0.5 and 127.0.0.6 and one "us" game server on 127.0.0.7 (127.0.0.8 is free for one
// started later). Used by the room service's tests and by the game's.
#pragma once

#include "process.h"

#include <string>

namespace ringbound::test {

inline constexpr const char* kHostsPrefix = "hosts-test:";
inline constexpr const char* kHostsUserPassword = "rooms-password-5b1f";
inline constexpr const char* kHostsDefaultPassword = "default-password-90ae";

// A redis-server that wants a password: the default user's, and an ACL user "rooms" who may
// touch only keys under kHostsPrefix.
struct ProtectedRedis {
  std::string host = "127.0.0.2";
  int port = 0;
  Process proc;
  bool start(int on_port = 0);
  std::string address() const { return host + ":" + std::to_string(port); }
  // One redis-cli command as the default user; its output, trimmed.
  std::string cli(const std::string& args) const;
};

// A file holding `secret` on its first line; its path.
std::string secret_file(const std::string& name, const std::string& secret);

struct HostsCluster {
  ~HostsCluster();
  // Starts everything; empty, or what did not start.
  std::string start(const std::string& extra_settings = "");
  // Settings every cluster process of `region` shares (without the closing brace): the ACL
  // user, its password in a file, the prefix, the ticket secret.
  std::string shared(const std::string& bind, int code, const std::string& region) const;
  bool start_game(RoomsServer& s, const std::string& bind, int code, const std::string& region, const std::string& id);

  ProtectedRedis redis;
  std::string password_file;
  std::string extra;  // more settings for every master and game server: `, "key": value`
  RoomsServer name, master_eu, master_us, game_eu1, game_eu2, game_us1;
};

}  // namespace ringbound::test

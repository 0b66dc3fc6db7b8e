// Settings of ringbound-rooms. Every bound has a default that is safe for a public port;
// a JSON file given with --config overrides any of them, command-line flags override the file.
// config.cpp lists each once, in the table that reads, checks and describes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ringbound::rooms {

struct RegionDef {
  int code = 0;
  std::string name;
  // Where the region's master is reached, e.g. "ws://eu.rooms.example:9090/master" (a bare
  // "ws://host:port" gets "/master"). Empty: this process is the region's master.
  std::string master_url;
};

// The regions the name server lists, by the codes the game passes when it connects.
std::vector<RegionDef> default_regions();

// "name" only lists the regions and the address of each region's master; it needs no Redis.
enum class Role { All, Master, Game, Name };

// Where Redis is and who we are to it, from "host:port" or
// "redis://[USER:PASSWORD@]HOST:PORT[/DB]" (user and password percent-encoded).
struct RedisTarget {
  std::string host;
  int port = 6379;
  std::string user;      // an ACL user; empty: "default"
  std::string password;  // empty: no AUTH
  int db = 0;
};
// Parses `where` into `out`. Returns an error text, or empty.
std::string parse_redis_address(const std::string& where, RedisTarget& out);
// `where` as logs may show it: a password in it becomes "***".
std::string redis_for_log(const std::string& where);

// The game's rules of control, as the room enforces them: its templates, its remote calls and
// what it never does online. The defaults are Ringbound's; another game sets its own.
struct GameRules {
  std::string avatar = "Player";  // a player's avatar: while a player owns one it cannot be kicked
  std::string bot = "AI001";      // the room-owned template that may change hands; empty: any room object
  std::vector<std::string> remote_calls = {"AddScore", "C_box"};  // the only calls relayed
  // The only templates a player may create on every device of a room: resource paths, or a
  // folder ending in '/' for the templates directly in it. Empty: any.
  std::vector<std::string> templates = {"Player", "AI001", "Hero/"};
  double kick_grace = 20;         // seconds a player must have gone without an avatar to be kicked
  bool destroy_all = false;       // the game clears a room only offline
  bool scene_sync = false;        // the game never publishes a scene from inside a room
  int max_objects_per_player = 256;   // live objects one player created, room objects included
  std::size_t max_data_bytes = 256;   // encoded instantiation data, and the kept state, of one object
  // A player's custom properties, all keys and values together, counted as data is: every
  // newcomer's snapshot carries every member's, so they are small (a nick and a score fit many times).
  std::size_t max_property_bytes = 1024;
};

struct ServerConfig {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 9090;
  // The address clients use to reach this process, e.g. "ws://rooms.example:9090" (or
  // "wss://..." behind TLS). Empty: derived from bind and port.
  std::string public_url;
  Role role = Role::All;
  int threads = 0;  // event loops, one thread each; 0: one per core

  std::size_t max_message = 4096;        // bytes per message; larger ones drop the sender
  std::size_t max_frame = 64 * 1024;     // bytes per WebSocket frame (messages may be coalesced)
  // Bytes of a message sent in fragments, all of them together, kept well under a frame: the
  // game's native client sends what it owes in one frame, which its WebSocket library cuts into
  // 4 KB fragments, and a game frame is a few KB at most; browsers never fragment.
  std::size_t max_fragmented_message = 16 * 1024;
  // Bytes all connections together hold for unfinished requests, frames and fragmented
  // messages; a connection that would go past it is closed.
  std::size_t max_unfinished_bytes = 32 * 1024 * 1024;
  double rate_per_second = 120;          // token bucket refill, messages per connection
  double rate_burst = 240;               // token bucket capacity
  int rate_drops_before_close = 200;     // messages dropped for rate before the sender is cut
  int max_connections_per_address = 64;
  // Reverse proxies whose X-Forwarded-For names the client (its last entry); empty: none trusted,
  // the TCP peer is the client.
  std::vector<std::string> trusted_proxies;
  double handshake_timeout = 5;          // seconds from TCP accept to the first Hello
  double idle_timeout = 20;  // seconds without traffic before the socket closes; pinged at half
  std::size_t max_send_queue = 256 * 1024;  // bytes owed to one client before it is cut as slow
  // The tick a thread's rooms share: what a player is owed in one tick goes out as one frame.
  // The game's frame by default; 0: immediate (at the end of each batch of reads).
  double tick_ms = 33;

  // TLS on this port (wss:// and https://): both PEM files, or neither for plain ws://.
  std::string tls_cert;  // certificate chain
  std::string tls_key;   // private key

  // A file holding the token operators' admin requests carry (Authorization: Bearer ...); empty:
  // admin requests are off. Never a built-in token: the packages make one at install.
  std::string admin_token_file;

  std::string ticket_secret;             // HMAC key for join tickets; required with Redis
  double ticket_lifetime = 15;           // seconds a join ticket stays valid

  // "host:port" or "redis://[USER:PASSWORD@]HOST:PORT[/DB]"; empty: single process, no cluster
  // state. The password may instead sit in redis_password_file (never on the command line).
  std::string redis;
  std::string redis_password_file;       // a file holding Redis's password (one line)
  // Put before every key, so several deployments (or test runs) can share one Redis.
  std::string redis_key_prefix = "rb:";
  std::string server_id;                 // this game server's name in Redis; empty: random
  double heartbeat_period = 1;           // seconds between Redis heartbeats
  double heartbeat_ttl = 3;              // seconds a silent game server stays listed

  std::vector<RegionDef> regions = default_regions();
  GameRules rules;
  int max_promised_seats_per_address = 16;  // seats promised to one address and not yet taken
  int max_promised_seats = 2048;            // seats promised by this master and not yet taken, in all

  std::string effective_public_url() const;
  // A region this process answers for, as master or game server: its master_url is empty or
  // (masters) names this process.
  bool serves_region(int code) const;
  // The master address the name server gives for a region.
  std::string master_url_of(const RegionDef& r) const;
};

// Reads the Redis address and the password file. Returns an error text, or empty.
std::string redis_target(const ServerConfig& cfg, RedisTarget& out);

// Reads a JSON settings file into `cfg`. Returns an error text naming the key, or empty.
std::string load_config_file(const std::string& path, ServerConfig& cfg);

// Checks each setting's bounds and the settings against each other. Returns an error text, or empty.
std::string validate(const ServerConfig& cfg);

// Every setting with its default and what it means, one after another (`ringbound-rooms --settings`).
std::string describe_settings();
std::vector<std::string> setting_keys();  // "rules.x" for the game's rules

}  // namespace ringbound::rooms

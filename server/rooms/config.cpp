// The settings, each written once: a table of fields (key, where it goes, what it means, its
// bounds) drives reading a settings file, checking each value and the listing `--settings`
// prints. The defaults are ServerConfig's own initialisers, shown by the listing from a default
// ServerConfig. Checks between settings (a frame holds a message, Redis needs a secret) follow
// the table in validate().
#include "config.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <set>
#include <functional>
#include <sstream>
#include <type_traits>

namespace ringbound::rooms {

// The codes have gaps (3 is followed by 8), so a code is not an index into this list.
std::vector<RegionDef> default_regions() {
  return {{0, "eu"}, {1, "us"}, {2, "asia"}, {3, "jp"}, {8, "cae"}, {11, "ru"}};
}

std::string ServerConfig::effective_public_url() const {
  if (!public_url.empty()) return public_url;
  std::string host = (bind == "0.0.0.0" || bind.empty()) ? "127.0.0.1" : bind;
  return std::string(tls_cert.empty() ? "ws://" : "wss://") + host + ":" + std::to_string(port);
}

namespace {

// "ws://host:port" names a process; its master listens on "/master".
std::string with_master_path(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  return url.find('/', scheme + 3) == std::string::npos ? url + "/master" : url;
}

}  // namespace

bool ServerConfig::serves_region(int code) const {
  if (role == Role::Name) return false;
  for (const auto& r : regions) {
    if (r.code != code) continue;
    if (r.master_url.empty()) return true;
    return role != Role::Game && with_master_path(r.master_url) == effective_public_url() + "/master";
  }
  return false;
}

std::string ServerConfig::master_url_of(const RegionDef& r) const {
  return r.master_url.empty() ? effective_public_url() + "/master" : with_master_path(r.master_url);
}

namespace {

bool percent_decode(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size() || !std::isxdigit(static_cast<unsigned char>(in[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(in[i + 2])))
      return false;
    out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return true;
}

bool parse_number(const std::string& s, int lo, int hi, int& out) {
  if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::stoi(s);
  return out >= lo && out <= hi;
}

}  // namespace

std::string parse_redis_address(const std::string& where, RedisTarget& out) {
  out = RedisTarget{};
  const std::string bad = "setting \"redis\" wants \"host:port\" or \"redis://[USER:PASSWORD@]HOST:PORT[/DB]\"";
  std::string rest = where;
  if (rest.rfind("rediss://", 0) == 0)
    return "setting \"redis\": this build's hiredis has no TLS (rediss://); reach Redis over a private network "
           "or a TLS tunnel (see README.md)";
  bool url = rest.rfind("redis://", 0) == 0;
  if (url) {
    rest = rest.substr(8);
    auto slash = rest.find('/');
    if (slash != std::string::npos) {
      std::string db = rest.substr(slash + 1);
      if (!db.empty() && !parse_number(db, 0, 65535, out.db)) return bad + ": bad database number \"" + db + "\"";
      rest = rest.substr(0, slash);
    }
    auto at = rest.rfind('@');
    if (at != std::string::npos) {
      std::string userinfo = rest.substr(0, at);
      rest = rest.substr(at + 1);
      // "USER:PASSWORD", ":PASSWORD" (the default user), or "USER" (the password in a file).
      auto colon = userinfo.find(':');
      if (!percent_decode(userinfo.substr(0, colon), out.user) ||
          (colon != std::string::npos && !percent_decode(userinfo.substr(colon + 1), out.password)))
        return bad + ": bad %-escape in the user or password";
      if (colon != std::string::npos && out.password.empty()) return bad + ": an empty password";
      if (out.user.empty() && colon == std::string::npos) return bad + ": nothing before '@'";
    }
  } else if (rest.find_first_of("@/") != std::string::npos) {
    return bad;
  }
  std::string port;
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]:port
    auto close = rest.find(']');
    if (close == std::string::npos) return bad;
    out.host = rest.substr(1, close - 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return bad;
      port = rest.substr(close + 2);
      if (port.empty()) return bad + ": no port after ':'";
    }
  } else {
    auto colon = rest.rfind(':');
    out.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return bad + ": no port after ':'";
    }
  }
  if (out.host.empty()) return bad + ": no host";
  if (!port.empty() && !parse_number(port, 1, 65535, out.port)) return bad + ": bad port \"" + port + "\"";
  return {};
}

std::string redis_for_log(const std::string& where) {
  if (where.rfind("redis://", 0) != 0) return where;
  auto end = where.find('/', 8);
  auto at = where.rfind('@', end);
  if (at == std::string::npos || at < 8) return where;
  auto colon = where.find(':', 8);
  if (colon == std::string::npos || colon > at) return where;
  return where.substr(0, colon + 1) + "***" + where.substr(at);
}

std::string redis_target(const ServerConfig& cfg, RedisTarget& out) {
  if (auto err = parse_redis_address(cfg.redis, out); !err.empty()) return err;
  if (cfg.redis_password_file.empty()) return {};
  if (!out.password.empty()) return "the Redis password is given twice: in \"redis\" and in redis_password_file";
  std::ifstream in(cfg.redis_password_file);
  if (!in) return "cannot read redis_password_file " + cfg.redis_password_file;
  std::getline(in, out.password);
  while (!out.password.empty() && (out.password.back() == '\r' || out.password.back() == ' '))
    out.password.pop_back();
  if (out.password.empty()) return "redis_password_file " + cfg.redis_password_file + " is empty";
  return {};
}

namespace {

using nlohmann::json;

struct Field {
  std::string key;  // "rules.x" for the game's rules
  const char* doc;
  std::function<std::string(const json&, ServerConfig&)> read;  // an error text, or empty
  std::function<json(const ServerConfig&)> show;
  std::function<std::string(const ServerConfig&)> check;  // an error text, or empty
};

template <class T>
using Check = std::function<std::string(const T&)>;

template <class T>
Check<T> at_least(T low, std::string what) {
  return [low, what](const T& v) { return v < low ? what : std::string(); };
}
template <class T>
Check<T> within(T low, T high, std::string what) {
  return [low, high, what](const T& v) { return v < low || v > high ? what : std::string(); };
}

// A plain value of ServerConfig, or of its rules: `part` finds the struct that holds it (a
// generic lambda, for the const and the writable config alike).
template <class T, class Part, class Get>
Field make_field(std::string key, std::string shown_key, Get part, T Part::*member, const char* doc, Check<T> check) {
  Field f;
  f.key = std::move(key);
  f.doc = doc;
  f.read = [member, part, shown = std::move(shown_key)](const json& j, ServerConfig& cfg) -> std::string {
    try {
      // A negative number would wrap into a huge unsigned bound: refused, not read.
      if constexpr (std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
        if (j.is_number_integer() && j.template get<long long>() < 0) return "setting \"" + shown + "\" must not be negative";
      part(cfg).*member = j.template get<T>();
    } catch (const std::exception& e) {
      return "setting \"" + shown + "\": " + e.what();
    }
    return {};
  };
  f.show = [member, part](const ServerConfig& cfg) { return json(part(cfg).*member); };
  if (check) f.check = [member, part, check](const ServerConfig& cfg) { return check(part(cfg).*member); };
  return f;
}

template <class T>
Field setting(const char* key, T ServerConfig::*member, const char* doc, Check<T> check = {}) {
  return make_field<T>(key, key, [](auto& c) -> auto& { return c; }, member, doc, std::move(check));
}
template <class T>
Field rule(const char* key, T GameRules::*member, const char* doc, Check<T> check = {}) {
  return make_field<T>(std::string("rules.") + key, key, [](auto& c) -> auto& { return c.rules; }, member, doc,
                       std::move(check));
}

Field role_field() {
  Field f;
  f.key = "role";
  f.doc = "all, master (name server and master), game or name (the region list only); master and game need redis";
  f.read = [](const json& j, ServerConfig& cfg) -> std::string {
    std::string role;
    try {
      role = j.get<std::string>();
    } catch (const std::exception& e) {
      return std::string("setting \"role\": ") + e.what();
    }
    if (role == "all") cfg.role = Role::All;
    else if (role == "master") cfg.role = Role::Master;
    else if (role == "game") cfg.role = Role::Game;
    else if (role == "name") cfg.role = Role::Name;
    else return "setting \"role\" must be \"all\", \"master\", \"game\" or \"name\"";
    return {};
  };
  f.show = [](const ServerConfig& cfg) {
    return json(cfg.role == Role::All      ? "all"
                : cfg.role == Role::Master ? "master"
                : cfg.role == Role::Game   ? "game"
                                           : "name");
  };
  return f;
}

Field regions_field() {
  Field f;
  f.key = "regions";
  f.doc = "[{\"code\": N, \"name\": S, \"master_url\": U}]: the regions the name server lists, by the codes the "
          "game sends, and where each region's master is; without master_url, this process is its master";
  f.read = [](const json& j, ServerConfig& cfg) -> std::string {
    try {
      cfg.regions.clear();
      for (const auto& r : j) {
        for (auto it = r.begin(); it != r.end(); ++it)
          if (it.key() != "code" && it.key() != "name" && it.key() != "master_url")
            throw std::runtime_error("unknown key \"" + it.key() + "\"");
        cfg.regions.push_back({r.at("code").get<int>(), r.at("name").get<std::string>(),
                               r.value("master_url", std::string())});
      }
    } catch (const std::exception& e) {
      return std::string("setting \"regions\" wants [{\"code\":N,\"name\":S,\"master_url\":S}]: ") + e.what();
    }
    return {};
  };
  f.show = [](const ServerConfig& cfg) {
    json out = json::array();
    for (const auto& r : cfg.regions) {
      json one = {{"code", r.code}, {"name", r.name}};
      if (!r.master_url.empty()) one["master_url"] = r.master_url;
      out.push_back(one);
    }
    return out;
  };
  f.check = [](const ServerConfig& cfg) { return cfg.regions.empty() ? "at least one region is needed" : ""; };
  return f;
}

const std::vector<Field>& fields() {
  using C = ServerConfig;
  using R = GameRules;
  static const std::vector<Field> table = {
      setting("bind", &C::bind, "address to listen on"),
      setting("port", &C::port, "TCP port; 0 picks a free one (printed as \"listening N\")"),
      setting("public_url", &C::public_url, "the address clients reach this process at; empty: from bind and port"),
      role_field(),
      setting("threads", &C::threads, "event loops, one thread each; 0: one per core",
              within<int>(0, 256, "threads must be 0..256")),
      setting("max_message", &C::max_message, "bytes per message; a larger one closes the sender (1007)",
              at_least<std::size_t>(64, "max_message must be at least 64 bytes")),
      setting("max_frame", &C::max_frame, "bytes per WebSocket frame; larger closes with 1009"),
      setting("max_fragmented_message", &C::max_fragmented_message,
              "bytes of a message sent in fragments, all together; larger closes with 1009",
              at_least<std::size_t>(1, "max_fragmented_message must be at least 1 byte")),
      setting("max_unfinished_bytes", &C::max_unfinished_bytes,
              "bytes all connections hold for unfinished requests, frames and fragments; past it 1013"),
      setting("rate_per_second", &C::rate_per_second, "token bucket refill per connection, in messages (pings too)"),
      setting("rate_burst", &C::rate_burst, "token bucket capacity"),
      setting("rate_drops_before_close", &C::rate_drops_before_close, "messages dropped for rate before the sender is cut (1008)"),
      setting("max_connections_per_address", &C::max_connections_per_address, "concurrent connections from one address (429 beyond)",
              at_least<int>(1, "max_connections_per_address must be at least 1")),
      setting("trusted_proxies", &C::trusted_proxies, "reverse proxies whose X-Forwarded-For (last entry) names the client"),
      setting("handshake_timeout", &C::handshake_timeout, "seconds for the upgrade, and again to the first Hello (1008)"),
      setting("idle_timeout", &C::idle_timeout, "seconds without traffic before the socket closes; pinged at half"),
      setting("max_send_queue", &C::max_send_queue, "bytes owed to one client before it is cut as slow"),
      setting("tick_ms", &C::tick_ms, "the tick a thread's rooms share; 0: immediate",
              within<double>(0, 100, "tick_ms must be 0..100")),
      setting("tls_cert", &C::tls_cert, "PEM certificate chain: the port speaks TLS only"),
      setting("tls_key", &C::tls_key, "PEM private key"),
      setting("admin_token_file", &C::admin_token_file,
              "a file whose first line (16 characters or more) is the admin requests' token; empty: off"),
      setting("ticket_secret", &C::ticket_secret, "HMAC key for join tickets; required (16 bytes or more) with Redis"),
      setting("ticket_lifetime", &C::ticket_lifetime, "seconds a ticket, and the seat it promises, stays valid"),
      setting("redis", &C::redis,
              "Redis for cluster mode: host:port or redis://[USER:PASSWORD@]HOST:PORT[/DB]; empty: one process"),
      setting("redis_password_file", &C::redis_password_file,
              "a file whose first line is Redis's password (said with the URL's ACL user on every connection)"),
      setting("redis_key_prefix", &C::redis_key_prefix,
              "put before every Redis key, so deployments or test runs can share one Redis"),
      setting("server_id", &C::server_id, "this game server's name in Redis; empty: random"),
      setting("heartbeat_period", &C::heartbeat_period, "seconds between a game server's heartbeats"),
      setting("heartbeat_ttl", &C::heartbeat_ttl, "seconds a silent game server stays listed"),
      regions_field(),
      setting("max_promised_seats_per_address", &C::max_promised_seats_per_address,
              "seats promised to one address and not yet taken",
              at_least<int>(1, "max_promised_seats_per_address must be at least 1")),
      setting("max_promised_seats", &C::max_promised_seats, "seats this master promised and not yet saw taken, in all",
              at_least<int>(1, "max_promised_seats must be at least 1")),
      rule("avatar", &R::avatar, "a player's avatar template: while a player owns one it cannot be kicked"),
      rule("bot", &R::bot, "the room-owned template that changes hands when hit; empty: any room object"),
      rule("remote_calls", &R::remote_calls, "the only method names relayed"),
      rule("templates", &R::templates,
           "the only templates a player may create on every device: resource paths, or a folder ending in '/'; empty: any",
           Check<std::vector<std::string>>([](const std::vector<std::string>& v) {
             for (const auto& t : v)
               if (t.empty() || t == "/") return std::string("rules.templates: an entry is empty (a resource path, or a folder ending in '/')");
             return std::string();
           })),
      rule("kick_grace", &R::kick_grace, "seconds a player must have gone without an avatar to be kicked",
           at_least<double>(0, "rules.kick_grace must not be negative")),
      rule("destroy_all", &R::destroy_all, "whether a room takes Destroy{All}"),
      rule("scene_sync", &R::scene_sync, "whether a room takes SetScene"),
      rule("max_objects_per_player", &R::max_objects_per_player, "live objects one player created, room objects included",
           at_least<int>(1, "rules.max_objects_per_player must be at least 1")),
      rule("max_data_bytes", &R::max_data_bytes, "instantiation data, and the kept state, of one object"),
      rule("max_property_bytes", &R::max_property_bytes, "one player's custom properties together (64..16384)",
           within<std::size_t>(64, 16 * 1024,
                               "rules.max_property_bytes must be 64..16384 (one player's properties fit one message)")),
  };
  return table;
}

const Field* find_field(const std::string& key) {
  for (const auto& f : fields())
    if (f.key == key) return &f;
  return nullptr;
}

}  // namespace

std::string load_config_file(const std::string& path, ServerConfig& cfg) {
  std::ifstream in(path);
  if (!in) return "cannot open config file " + path;
  json j;
  try {
    j = json::parse(in);
  } catch (const std::exception& e) {
    return "config file " + path + " is not valid JSON: " + e.what();
  }
  if (!j.is_object()) return "config file " + path + " must hold a JSON object";
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "rules" && !find_field(it.key()))
      return "config file " + path + ": unknown setting \"" + it.key() + "\"";
  if (j.contains("rules")) {
    const json& r = j.at("rules");
    if (!r.is_object()) return path + ": setting \"rules\" must be an object";
    for (auto it = r.begin(); it != r.end(); ++it)
      if (!find_field("rules." + it.key())) return path + ": unknown setting \"rules." + it.key() + "\"";
  }
  for (const auto& f : fields()) {
    bool in_rules = f.key.rfind("rules.", 0) == 0;
    const json* scope = in_rules ? (j.contains("rules") ? &j.at("rules") : nullptr) : &j;
    std::string key = in_rules ? f.key.substr(6) : f.key;
    if (!scope || !scope->contains(key)) continue;
    if (auto err = f.read(scope->at(key), cfg); !err.empty()) return path + ": " + (in_rules ? "rules: " : "") + err;
  }
  return {};
}

std::string validate(const ServerConfig& cfg) {
  for (const auto& f : fields())
    if (f.check)
      if (auto err = f.check(cfg); !err.empty()) return err;
  if (cfg.max_frame < cfg.max_message + 4) return "max_frame must hold at least one message";
  if (cfg.max_unfinished_bytes < cfg.max_frame) return "max_unfinished_bytes must hold at least one frame";
  if (cfg.rate_per_second <= 0 || cfg.rate_burst < 1) return "rate_per_second and rate_burst must be positive";
  if (cfg.handshake_timeout <= 0 || cfg.idle_timeout <= 0) return "time-outs must be positive";
  if (cfg.max_send_queue < cfg.max_frame) return "max_send_queue must hold at least one frame";
  if ((cfg.role == Role::Master || cfg.role == Role::Game) && cfg.redis.empty())
    return "roles \"master\" and \"game\" share their state through Redis: set \"redis\"";
  if (!cfg.redis.empty() && cfg.ticket_secret.size() < 16)
    return "with Redis, masters and game servers must share a ticket_secret of at least 16 bytes";
  if (cfg.tls_cert.empty() != cfg.tls_key.empty()) return "TLS needs both tls_cert and tls_key";
  std::set<int> codes;
  for (const auto& r : cfg.regions) {
    if (!codes.insert(r.code).second) return "region code " + std::to_string(r.code) + " is listed twice";
    if (!r.master_url.empty() && r.master_url.rfind("ws://", 0) != 0 && r.master_url.rfind("wss://", 0) != 0)
      return "region " + r.name + ": master_url must start with ws:// or wss://";
    if (cfg.role == Role::Name && r.master_url.empty())
      return "role \"name\" runs no master: region " + r.name + " needs its master_url";
  }
  if (cfg.role != Role::Name) {
    bool any = false;
    for (const auto& r : cfg.regions) any = any || cfg.serves_region(r.code);
    if (!any)
      return "this process serves no region (each region's master_url names another master): give it a region "
             "without master_url, or role \"name\"";
  }
  if (!cfg.redis.empty()) {
    RedisTarget t;
    if (auto err = redis_target(cfg, t); !err.empty()) return err;
  }
  {
    const auto& p = cfg.redis_key_prefix;
    if (p.empty() || p.size() > 64 ||
        p.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.:-") != std::string::npos)
      return "redis_key_prefix must be 1..64 letters, digits or _ . : -";
  }
  return {};
}

std::string describe_settings() {
  const ServerConfig defaults;
  std::ostringstream out;
  for (const auto& f : fields()) {
    std::string shown = f.key == "ticket_secret" ? "random per process" : f.show(defaults).dump();
    out << f.key << " = " << shown << "\n    " << f.doc << "\n";
  }
  return out.str();
}

std::vector<std::string> setting_keys() {
  std::vector<std::string> out;
  for (const auto& f : fields()) out.push_back(f.key);
  return out;
}

}  // namespace ringbound::rooms

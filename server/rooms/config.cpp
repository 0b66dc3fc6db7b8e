#include "config.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace ringbound::rooms {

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

template <class T>
std::string read_key(const nlohmann::json& j, const char* key, T& out) {
  if (!j.contains(key)) return {};
  try {
    out = j.at(key).get<T>();
  } catch (const std::exception& e) {
    return std::string("setting \"") + key + "\": " + e.what();
  }
  return {};
}

std::string read_rules(const nlohmann::json& j, GameRules& r) {
  if (!j.is_object()) return "setting \"rules\" must be an object";
  static const char* known[] = {"avatar", "bot", "remote_calls", "templates", "kick_grace", "destroy_all",
                                "scene_sync", "max_objects_per_player", "max_data_bytes"};
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) return "unknown setting \"rules." + it.key() + "\"";
  }
  std::string err;
  auto step = [&](std::string e) {
    if (err.empty() && !e.empty()) err = "rules: " + e;
  };
  step(read_key(j, "avatar", r.avatar));
  step(read_key(j, "bot", r.bot));
  step(read_key(j, "remote_calls", r.remote_calls));
  step(read_key(j, "templates", r.templates));
  step(read_key(j, "kick_grace", r.kick_grace));
  step(read_key(j, "destroy_all", r.destroy_all));
  step(read_key(j, "scene_sync", r.scene_sync));
  step(read_key(j, "max_objects_per_player", r.max_objects_per_player));
  step(read_key(j, "max_data_bytes", r.max_data_bytes));
  return err;
}

}  // namespace

std::string load_config_file(const std::string& path, ServerConfig& cfg) {
  std::ifstream in(path);
  if (!in) return "cannot open config file " + path;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(in);
  } catch (const std::exception& e) {
    return "config file " + path + " is not valid JSON: " + e.what();
  }
  if (!j.is_object()) return "config file " + path + " must hold a JSON object";
  static const char* known[] = {"bind", "port", "public_url", "role", "threads", "max_message",
                                "max_frame", "rate_per_second", "rate_burst",
                                "rate_drops_before_close", "max_connections_per_address",
                                "handshake_timeout", "idle_timeout",
                                "max_send_queue", "tick_ms", "ticket_secret", "ticket_lifetime", "redis",
                                "server_id", "heartbeat_period", "heartbeat_ttl", "regions", "rules",
                                "max_promised_seats_per_address", "trusted_proxies", "tls_cert", "tls_key",
                                "admin_token_file", "redis_password_file", "redis_key_prefix"};
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) return "config file " + path + ": unknown setting \"" + it.key() + "\"";
  }
  std::string role;
  std::string err;
  auto step = [&](std::string e) {
    if (err.empty() && !e.empty()) err = path + ": " + e;
  };
  step(read_key(j, "bind", cfg.bind));
  step(read_key(j, "port", cfg.port));
  step(read_key(j, "public_url", cfg.public_url));
  step(read_key(j, "role", role));
  step(read_key(j, "threads", cfg.threads));
  step(read_key(j, "max_message", cfg.max_message));
  step(read_key(j, "max_frame", cfg.max_frame));
  step(read_key(j, "rate_per_second", cfg.rate_per_second));
  step(read_key(j, "rate_burst", cfg.rate_burst));
  step(read_key(j, "rate_drops_before_close", cfg.rate_drops_before_close));
  step(read_key(j, "max_connections_per_address", cfg.max_connections_per_address));
  step(read_key(j, "handshake_timeout", cfg.handshake_timeout));
  step(read_key(j, "idle_timeout", cfg.idle_timeout));
  step(read_key(j, "max_send_queue", cfg.max_send_queue));
  step(read_key(j, "tick_ms", cfg.tick_ms));
  step(read_key(j, "ticket_secret", cfg.ticket_secret));
  step(read_key(j, "ticket_lifetime", cfg.ticket_lifetime));
  step(read_key(j, "redis", cfg.redis));
  step(read_key(j, "redis_password_file", cfg.redis_password_file));
  step(read_key(j, "redis_key_prefix", cfg.redis_key_prefix));
  step(read_key(j, "server_id", cfg.server_id));
  step(read_key(j, "heartbeat_period", cfg.heartbeat_period));
  step(read_key(j, "heartbeat_ttl", cfg.heartbeat_ttl));
  step(read_key(j, "tls_cert", cfg.tls_cert));
  step(read_key(j, "tls_key", cfg.tls_key));
  step(read_key(j, "admin_token_file", cfg.admin_token_file));
  step(read_key(j, "max_promised_seats_per_address", cfg.max_promised_seats_per_address));
  step(read_key(j, "trusted_proxies", cfg.trusted_proxies));
  if (err.empty() && j.contains("rules")) step(read_rules(j.at("rules"), cfg.rules));
  if (err.empty() && j.contains("regions")) {
    try {
      cfg.regions.clear();
      for (const auto& r : j.at("regions")) {
        for (auto it = r.begin(); it != r.end(); ++it)
          if (it.key() != "code" && it.key() != "name" && it.key() != "master_url")
            throw std::runtime_error("unknown key \"" + it.key() + "\"");
        cfg.regions.push_back({r.at("code").get<int>(), r.at("name").get<std::string>(),
                               r.value("master_url", std::string())});
      }
    } catch (const std::exception& e) {
      err = path + ": setting \"regions\" wants [{\"code\":N,\"name\":S,\"master_url\":S}]: " + e.what();
    }
  }
  if (err.empty() && !role.empty()) {
    if (role == "all") cfg.role = Role::All;
    else if (role == "master") cfg.role = Role::Master;
    else if (role == "game") cfg.role = Role::Game;
    else if (role == "name") cfg.role = Role::Name;
    else err = path + ": setting \"role\" must be \"all\", \"master\", \"game\" or \"name\"";
  }
  return err;
}

std::string validate(const ServerConfig& cfg) {
  if (cfg.max_message < 64) return "max_message must be at least 64 bytes";
  if (cfg.max_frame < cfg.max_message + 4) return "max_frame must hold at least one message";
  if (cfg.rate_per_second <= 0 || cfg.rate_burst < 1) return "rate_per_second and rate_burst must be positive";
  if (cfg.max_connections_per_address < 1) return "max_connections_per_address must be at least 1";
  if (cfg.handshake_timeout <= 0 || cfg.idle_timeout <= 0) return "time-outs must be positive";
  if (cfg.max_send_queue < cfg.max_frame) return "max_send_queue must hold at least one frame";
  if ((cfg.role == Role::Master || cfg.role == Role::Game) && cfg.redis.empty())
    return "roles \"master\" and \"game\" share their state through Redis: set \"redis\"";
  if (!cfg.redis.empty() && cfg.ticket_secret.size() < 16)
    return "with Redis, masters and game servers must share a ticket_secret of at least 16 bytes";
  if (cfg.regions.empty()) return "at least one region is needed";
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
  if (cfg.tick_ms < 0 || cfg.tick_ms > 100) return "tick_ms must be 0..100";
  if (cfg.tls_cert.empty() != cfg.tls_key.empty()) return "TLS needs both tls_cert and tls_key";
  if (cfg.threads < 0 || cfg.threads > 256) return "threads must be 0..256";
  if (cfg.rules.kick_grace < 0) return "rules.kick_grace must not be negative";
  for (const auto& t : cfg.rules.templates)
    if (t.empty() || t == "/") return "rules.templates: an entry is empty (a resource path, or a folder ending in '/')";
  if (cfg.rules.max_objects_per_player < 1) return "rules.max_objects_per_player must be at least 1";
  if (cfg.max_promised_seats_per_address < 1) return "max_promised_seats_per_address must be at least 1";
  return {};
}

}  // namespace ringbound::rooms

#include "config.h"

#include <nlohmann/json.hpp>

#include <fstream>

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
                                "admin_token_file", "drain_seconds", "rejoin_grace"};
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
  step(read_key(j, "server_id", cfg.server_id));
  step(read_key(j, "heartbeat_period", cfg.heartbeat_period));
  step(read_key(j, "heartbeat_ttl", cfg.heartbeat_ttl));
  step(read_key(j, "tls_cert", cfg.tls_cert));
  step(read_key(j, "tls_key", cfg.tls_key));
  step(read_key(j, "admin_token_file", cfg.admin_token_file));
  step(read_key(j, "drain_seconds", cfg.drain_seconds));
  step(read_key(j, "rejoin_grace", cfg.rejoin_grace));
  step(read_key(j, "max_promised_seats_per_address", cfg.max_promised_seats_per_address));
  step(read_key(j, "trusted_proxies", cfg.trusted_proxies));
  if (err.empty() && j.contains("rules")) step(read_rules(j.at("rules"), cfg.rules));
  if (err.empty() && j.contains("regions")) {
    try {
      cfg.regions.clear();
      for (const auto& r : j.at("regions"))
        cfg.regions.push_back({r.at("code").get<int>(), r.at("name").get<std::string>()});
    } catch (const std::exception& e) {
      err = path + ": setting \"regions\" wants [{\"code\":N,\"name\":S}]: " + e.what();
    }
  }
  if (err.empty() && !role.empty()) {
    if (role == "all") cfg.role = Role::All;
    else if (role == "master") cfg.role = Role::Master;
    else if (role == "game") cfg.role = Role::Game;
    else err = path + ": setting \"role\" must be \"all\", \"master\" or \"game\"";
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
  if (cfg.role != Role::All && cfg.redis.empty())
    return "roles \"master\" and \"game\" share their state through Redis: set \"redis\"";
  if (!cfg.redis.empty() && cfg.ticket_secret.size() < 16)
    return "with Redis, masters and game servers must share a ticket_secret of at least 16 bytes";
  if (cfg.regions.empty()) return "at least one region is needed";
  if (cfg.tick_ms < 0 || cfg.tick_ms > 100) return "tick_ms must be 0..100";
  if (cfg.tls_cert.empty() != cfg.tls_key.empty()) return "TLS needs both tls_cert and tls_key";
  if (cfg.threads < 0 || cfg.threads > 256) return "threads must be 0..256";
  if (cfg.rules.kick_grace < 0) return "rules.kick_grace must not be negative";
  for (const auto& t : cfg.rules.templates)
    if (t.empty() || t == "/") return "rules.templates: an entry is empty (a resource path, or a folder ending in '/')";
  if (cfg.rules.max_objects_per_player < 1) return "rules.max_objects_per_player must be at least 1";
  if (!(cfg.rejoin_grace >= 0) || cfg.rejoin_grace > 600) return "rejoin_grace must be 0..600";
  if (!(cfg.drain_seconds >= 0) || cfg.drain_seconds > 86400) return "drain_seconds must be 0..86400";
  if (cfg.max_promised_seats_per_address < 1) return "max_promised_seats_per_address must be at least 1";
  return {};
}

}  // namespace ringbound::rooms

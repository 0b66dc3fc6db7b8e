// ringbound-rooms: the room service. See README.md beside this file for operators.
#include "config.h"
#include "log.h"
#include "server.h"

#include "platform/core/build_info.h"

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdlib>
#include <iostream>

namespace ringbound::rooms {

// Logs go to stderr, which leaves stdout to the listening line that main prints. The pattern ends
// its time in Z, so it has to be formatted in UTC. Every line at info or above is flushed at once.
void init_logging() {
  auto logger = spdlog::stderr_logger_mt("rooms");
  logger->set_pattern("ts=%Y-%m-%dT%H:%M:%S.%eZ level=%l %v", spdlog::pattern_time_type::utc);
  spdlog::set_default_logger(logger);
  const char* level = std::getenv("RINGBOUND_ROOMS_LOG");
  spdlog::set_level(level ? spdlog::level::from_str(level) : spdlog::level::info);
  spdlog::flush_on(spdlog::level::info);
}

}  // namespace ringbound::rooms

int main(int argc, char** argv) {
  using namespace ringbound::rooms;
  CLI::App app{"ringbound-rooms: name server, master server and game server of Ringbound"};
  std::string config_file;
  std::optional<int> port;
  std::optional<std::string> bind, redis, role, public_url, server_id;
  std::optional<int> threads;
  bool list_settings = false;
  app.add_option("--config", config_file, "JSON settings file (see README.md)")->check(CLI::ExistingFile);
  app.add_option("--port", port, "TCP port, 0 for any free one (default 9090)");
  app.add_option("--bind", bind, "address to listen on (default 127.0.0.1)");
  app.add_option("--redis", redis, "host:port or redis://[USER@]HOST:PORT[/DB] of Redis for cluster mode "
                                   "(the password goes in the settings' redis_password_file)");
  app.add_option("--role", role, "all | master | game | name (master and game need --redis)");
  app.add_option("--public-url", public_url, "ws:// address clients reach this process at");
  app.add_option("--server-id", server_id, "this game server's name in Redis");
  app.add_option("--threads", threads, "event loops, one thread each (default one per core)");
  app.add_flag("--settings", list_settings, "list every setting of the --config file, its default and meaning");
  app.set_version_flag("--version", ringbound::version_line("ringbound-rooms"));
  CLI11_PARSE(app, argc, argv);
  if (list_settings) {
    std::cout << describe_settings();
    return 0;
  }

  init_logging();
  ServerConfig cfg;
  if (!config_file.empty()) {
    if (auto err = load_config_file(config_file, cfg); !err.empty()) {
      std::cerr << "ringbound-rooms: " << err << "\n";
      return 2;
    }
  }
  if (const char* secret = std::getenv("RINGBOUND_ROOMS_TICKET_SECRET"); secret && *secret)
    cfg.ticket_secret = secret;  // kept out of argv, where every local user could read it
  if (port) {
    if (*port < 0 || *port > 65535) {
      std::cerr << "ringbound-rooms: --port must be 0..65535\n";
      return 2;
    }
    cfg.port = static_cast<std::uint16_t>(*port);
  }
  if (bind) cfg.bind = *bind;
  if (redis) {
    RedisTarget t;
    if (parse_redis_address(*redis, t).empty() && !t.password.empty()) {
      std::cerr << "ringbound-rooms: --redis must not carry the password, which every local user can read on a "
                   "command line: put it in the file named by redis_password_file\n";
      return 2;
    }
    cfg.redis = *redis;
  }
  if (public_url) cfg.public_url = *public_url;
  if (server_id) cfg.server_id = *server_id;
  if (threads) cfg.threads = *threads;
  if (role) {
    if (*role == "all") cfg.role = Role::All;
    else if (*role == "master") cfg.role = Role::Master;
    else if (*role == "game") cfg.role = Role::Game;
    else if (*role == "name") cfg.role = Role::Name;
    else {
      std::cerr << "ringbound-rooms: --role must be all, master, game or name\n";
      return 2;
    }
  }
  if (auto err = validate(cfg); !err.empty()) {
    std::cerr << "ringbound-rooms: " << err << "\n";
    return 2;
  }
  Server server(cfg);
  if (auto err = server.listen(); !err.empty()) {
    std::cerr << "ringbound-rooms: " << err << "\n";
    return 1;
  }
  // Tests and scripts that ask for port 0 read the real one from this line.
  std::cout << "listening " << server.port() << std::endl;
  server.run();
  return 0;
}

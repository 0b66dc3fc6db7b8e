#include "hosts_cluster.h"

#include <cstdio>
#include <fstream>

namespace ringbound::test {

bool ProtectedRedis::start(int on_port) {
  port = on_port ? on_port : free_port();
  if (!proc.start({"redis-server", "--port", std::to_string(port), "--bind", host, "--save", "", "--appendonly", "no",
                   "--requirepass", kHostsDefaultPassword, "--user", "rooms", "on",
                   std::string(">") + kHostsUserPassword, std::string("~") + kHostsPrefix + "*", "+@all"},
                  temp_path("hosts-redis.log")))
    return false;
  return wait_port(port, 5, host);
}

std::string ProtectedRedis::cli(const std::string& args) const {
  std::string cmd = "REDISCLI_AUTH=" + std::string(kHostsDefaultPassword) + " redis-cli -h " + host + " -p " +
                    std::to_string(port) + " " + args + " 2>&1";
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string secret_file(const std::string& name, const std::string& secret) {
  std::string path = temp_path(name);
  std::ofstream(path) << secret << "\n";
  return path;
}

HostsCluster::~HostsCluster() {
  if (!password_file.empty()) std::remove(password_file.c_str());
  std::remove(temp_path("hosts-redis.log").c_str());
}

std::string HostsCluster::shared(const std::string& bind, int code, const std::string& region) const {
  return R"({"bind": ")" + bind + R"(", "ticket_secret": "hosts-test-secret-0123456789", "heartbeat_ttl": 1,)" +
         R"( "redis": "redis://rooms@)" + redis.address() + R"(", "redis_password_file": ")" + password_file +
         R"(", "redis_key_prefix": ")" + kHostsPrefix + R"(", "regions": [{"code": )" + std::to_string(code) +
         R"(, "name": ")" + region + R"("}])" + extra;
}

bool HostsCluster::start_game(RoomsServer& s, const std::string& bind, int code, const std::string& region,
                              const std::string& id) {
  s.host = bind;
  return s.start(shared(bind, code, region) + "}", {"--role", "game", "--server-id", id});
}

std::string HostsCluster::start(const std::string& extra_settings) {
  extra = extra_settings;
  if (!redis.start()) return "redis-server did not come up";
  password_file = secret_file("hosts-redis-password", kHostsUserPassword);
  master_eu.host = "127.0.0.3";
  if (!master_eu.start(shared(master_eu.host, 0, "eu") + "}", {"--role", "master"})) return "the eu master";
  master_us.host = "127.0.0.4";
  if (!master_us.start(shared(master_us.host, 1, "us") + "}", {"--role", "master"})) return "the us master";
  // The name server knows every region and where its master is; it runs no master itself.
  name.host = "127.0.0.2";
  if (!name.start(R"({"bind": "127.0.0.2", "regions": [{"code": 0, "name": "eu", "master_url": ")" +
                      master_eu.url("/master") + R"("}, {"code": 1, "name": "us", "master_url": ")" +
                      master_us.url("") + R"("}]})",
                  {"--role", "name"}))
    return "the name server: " + read_file(name.log);
  if (!start_game(game_eu1, "127.0.0.5", 0, "eu", "eu-1")) return "game server eu-1";
  if (!start_game(game_eu2, "127.0.0.6", 0, "eu", "eu-2")) return "game server eu-2";
  if (!start_game(game_us1, "127.0.0.7", 1, "us", "us-1")) return "game server us-1";
  return {};
}

}  // namespace ringbound::test

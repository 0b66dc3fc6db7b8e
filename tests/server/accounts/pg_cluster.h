// A throwaway PostgreSQL 15 cluster for a test: initdb into a temp folder, pg_ctl
// start on a free loopback port, stop and delete at the end. PostgreSQL refuses to
// run as root, so as root the cluster belongs to "nobody" and its commands run
// through runuser.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "accounts_process.h"

namespace ringbound::testing {

inline int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

class PgCluster {
 public:
  static constexpr const char* bin = "/usr/lib/postgresql/15/bin";
  static bool available() { return std::filesystem::exists(std::string(bin) + "/initdb"); }

  PgCluster() {
    std::filesystem::permissions(tmp_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_exec);
    data_ = tmp_ / "data";
    std::filesystem::create_directories(data_);
    if (geteuid() == 0) {
      run_as_ = "runuser -u nobody -- ";
      ok_ = system(("chown nobody " + data_ + " " + tmp_.path().string()).c_str()) == 0;
    }
    ok_ = sh(std::string(bin) + "/initdb -D " + data_ + " -A trust -U rb --no-sync -E UTF8 >" + (tmp_ / "initdb.log") +
             " 2>&1");
    // Another test may take the free port between our probe and the server's bind: try anew.
    for (int attempt = 0; ok_ && attempt < 3; ++attempt) {
      port_ = free_port();
      if (start()) return;
    }
    ok_ = false;
  }
  ~PgCluster() { stop(); }

  bool ok() const { return ok_; }
  std::string url() const { return "postgresql://rb@127.0.0.1:" + std::to_string(port_) + "/postgres"; }
  bool start() {
    return sh(std::string(bin) + "/pg_ctl -D " + data_ + " -w -s -l " + (tmp_ / "pg.log") + " -o \"-p " +
              std::to_string(port_) + " -k " + tmp_.path().string() + " -c listen_addresses=127.0.0.1\" start");
  }
  bool stop() { return sh(std::string(bin) + "/pg_ctl -D " + data_ + " -w -s -m fast stop >/dev/null 2>&1"); }
  std::string log() const { return read_file(tmp_ / "pg.log") + read_file(tmp_ / "initdb.log"); }

 private:
  bool sh(const std::string& cmd) { return system((run_as_ + cmd).c_str()) == 0; }
  TempDir tmp_;
  std::string data_;
  std::string run_as_;
  int port_ = 0;
  bool ok_ = false;
};

}  // namespace ringbound::testing

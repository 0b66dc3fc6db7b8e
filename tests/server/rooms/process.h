// Starts a real ringbound-rooms (or redis-server) on loopback for a test and stops it after.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace ringbound::test {

class Process {
 public:
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Runs `argv` with stdout on a pipe; stderr goes to `log_path` (or inherits when empty).
  bool start(const std::vector<std::string>& argv, const std::string& log_path = {});
  // Reads stdout lines until one starts with `prefix`; returns the rest of that line.
  std::string wait_line(const std::string& prefix, double timeout_s = 10);
  void signal(int sig);
  // Waits for exit; returns the exit status, or -1 on time-out.
  int wait(double timeout_s = 10);
  pid_t pid() const { return pid_; }
  int nofile = 0;  // when set, the child's limit of open files


 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// A ringbound-rooms on a free port, with the given JSON settings (written to a temp file).
struct RoomsServer {
  ~RoomsServer();  // stops the server, removes its files
  Process proc;
  int port = 0;
  std::string log;
  std::string config;
  std::string host = "127.0.0.1";  // the loopback address its settings bind to, in url()
  int nofile = 0;  // when set, the server's limit of open files
  bool start(const std::string& config_json = "{}", const std::vector<std::string>& extra = {});
  std::string url(const std::string& path = "/") const;
};

int free_port();
// True once something accepts TCP connections on the loopback port.
bool wait_port(int port, double timeout_s = 5, const std::string& host = "127.0.0.1");
std::string temp_path(const std::string& name);
std::string read_file(const std::string& path);
// One HTTP GET on loopback; returns "STATUS BODY" or empty on failure.
std::string http_get(int port, const std::string& path);

}  // namespace ringbound::test

#include "process.h"

#include "../exit_check.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef RINGBOUND_ROOMS_BIN
#error "RINGBOUND_ROOMS_BIN must name the ringbound-rooms binary"
#endif

namespace ringbound::test {

Process::~Process() {
  // wait() sets pid_ to -1 once it has reaped the child, so a positive value here means a child
  // that still needs killing and reaping.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

bool Process::start(const std::vector<std::string>& argv, const std::string& log_path) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    if (nofile > 0) {
      rlimit r{static_cast<rlim_t>(nofile), static_cast<rlim_t>(nofile)};
      ::setrlimit(RLIMIT_NOFILE, &r);
    }
    ::dup2(fds[1], 1);
    if (!log_path.empty()) {
      int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 2);
    }
    ::close(fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  out_ = fds[0];
  return true;
}

std::string Process::wait_line(const std::string& prefix, double timeout_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    std::size_t nl;
    // Complete lines already buffered are searched before the pipe is read again. Lines without
    // the prefix are dropped, while text after a match stays for the next call. With prefix
    // "listening ", the line "listening 4312" gives "4312".
    while ((nl = buffered_.find('\n')) != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    pollfd p{out_, POLLIN, 0};
    // Polling in slices of 100 ms lets the loop check the deadline even when the child prints
    // nothing.
    if (::poll(&p, 1, 100) > 0) {
      char buf[512];
      ssize_t n = ::read(out_, buf, sizeof buf);
      // A read of 0 means that the child's end of the pipe is closed, usually because it exited,
      // so waiting on would be pointless.
      if (n <= 0) return {};
      buffered_.append(buf, static_cast<std::size_t>(n));
    }
  }
  return {};
}

void Process::signal(int sig) {
  // The guard matters: kill() with pid -1 would signal every process this user may signal.
  if (pid_ > 0) ::kill(pid_, sig);
}

int Process::wait(double timeout_s) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // Death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  std::ostringstream o;
  o << (dir ? dir : "/tmp") << "/ringbound-rooms-test-" << ::getpid() << "-" << name;
  return o.str();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

RoomsServer::~RoomsServer() {
  // A server the test did not stop itself stops as in production, and must do so cleanly: a
  // sanitizer report inside it fails the test. One the test killed or waited for is its own business.
  if (proc.pid() > 0) {
    proc.signal(SIGTERM);
    int status = proc.wait(30);
    if (status == -1) {
      proc.signal(SIGKILL);
      proc.wait(5);
    }
    expect_clean_exit("ringbound-rooms on port " + std::to_string(port), status, log);
  }
  if (!config.empty()) std::remove(config.c_str());
  if (!log.empty() && !std::getenv("RINGBOUND_KEEP_LOGS")) std::remove(log.c_str());
}

bool RoomsServer::start(const std::string& config_json, const std::vector<std::string>& extra) {
  static int n = 0;
  std::string cfg = temp_path("config-" + std::to_string(++n) + ".json");
  config = cfg;
  std::ofstream(cfg) << config_json;
  log = temp_path("server-" + std::to_string(n) + ".log");
  // RINGBOUND_ROOMS_UNDER_TEST runs the same tests against another build (a sanitizer one).
  const char* bin = std::getenv("RINGBOUND_ROOMS_UNDER_TEST");
  // Two workers by default: rooms and connections then really run on different threads.
  const char* threads = std::getenv("RINGBOUND_ROOMS_TEST_THREADS");
  std::vector<std::string> argv = {bin && *bin ? bin : RINGBOUND_ROOMS_BIN, "--port", "0", "--config", cfg,
                                   "--threads", threads && *threads ? threads : "2"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  proc.nofile = nofile;
  if (!proc.start(argv, log)) return false;
  std::string p = proc.wait_line("listening ");
  port = p.empty() ? 0 : std::stoi(p);
  return port > 0;
}

std::string RoomsServer::url(const std::string& path) const {
  return "ws://" + host + ":" + std::to_string(port) + path;
}

// Binding to port 0 makes the kernel pick a port, which getsockname reads back. The socket is
// closed before returning, so the port is not reserved for the caller.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool wait_port(int port, double timeout_s, const std::string& host) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string http_get(int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};  // a server that never answers fails the caller instead of stalling it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (::write(fd, req.data(), req.size()) < 0) {
    ::close(fd);
    return {};
  }
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (resp.size() < 12) return {};
  auto body = resp.find("\r\n\r\n");
  return resp.substr(9, 3) + " " + (body == std::string::npos ? "" : resp.substr(body + 4));
}

}  // namespace ringbound::test

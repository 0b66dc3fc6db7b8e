// Starts a private Xvfb server for a test and stops it again. The display number is chosen by
// Xvfb itself (-displayfd), so parallel tests never collide.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace rb::test {

class Xvfb {
 public:
  static std::string binary() {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
      const size_t end = p.find(':', start);
      const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::string cand = (dir.empty() ? "." : dir) + "/Xvfb";
      if (access(cand.c_str(), X_OK) == 0) return cand;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return "";
  }

  // Returns false (with `error`) if the server does not come up within a few seconds.
  bool start(std::string& error, const char* screen = "1280x720x24") {
    const std::string bin = binary();
    int fds[2];
    if (bin.empty() || pipe(fds) != 0) {
      error = "no Xvfb";
      return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execl(bin.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string num;
    pollfd pf{fds[0], POLLIN, 0};
    while (poll(&pf, 1, 10000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      num.push_back(c);
    }
    close(fds[0]);
    if (num.empty()) {
      error = "Xvfb did not report a display";
      stop();
      return false;
    }
    display_ = ":" + num;
    setenv("DISPLAY", display_.c_str(), 1);
    return true;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int st = 0;
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }
  ~Xvfb() { stop(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace rb::test

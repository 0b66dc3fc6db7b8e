// The mail spool: one file per outgoing message, which the mail relay picks up and
// sends. A message is written under a temporary name, flushed, and renamed into
// place, so the relay never reads half a message. The files are written by a
// thread of their own, after the outbox row is committed, so that a reset for a
// real player answers in the same time as one for a name nobody has.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace ringbound::accounts {

class Spool {
 public:
  // on_failure is called (on the spool thread) for a message that could not be written.
  Spool(std::string dir, std::function<void(const std::string& file)> on_failure);
  ~Spool();  // writes whatever is still queued, then stops
  void enqueue(std::string file_name, std::string content);
  const std::string& dir() const { return dir_; }

 private:
  void run();
  bool write_file(const std::string& name, const std::string& content);
  std::string dir_;
  std::function<void(const std::string&)> on_failure_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ringbound::accounts

// The outbox: every message is first a row in the database (committed with the
// change it reports), then a file in the spool folder, which the mail relay
// picks up and sends. One thread turns each unspooled row into its file, at start
// and whenever a row is added (and every second besides), then marks the row
// spooled; a crash anywhere in between leaves the row unspooled and the next pass
// finishes it. Files are named by the row, written under a temporary name,
// flushed and renamed into place, so the relay never reads half a message and a
// file already in place is never written twice.
//
// The same thread runs the work that reset requests hand it (see service.cpp),
// so a request answers before anything about the named account is looked at.
//
// With an SMTP relay configured, a thread of its own hands each unsent row to
// the relay instead of writing a file (a relay that is slow or away must not
// hold up the reset requests). A row keeps its body until the relay accepted
// the message; a failed try waits 1 s, then twice as long each time, up to the
// configured cap, and never gives up: a relay down for a while delays mail,
// never loses it, and a restart tries again at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "mail.h"

namespace ringbound::accounts {

class Store;

class Spool {
 public:
  // on_failure is called (on the spool thread) for a message that could not be written.
  // With relay set, messages go to it (see above) and on_mail hears of each try (true: accepted).
  Spool(std::string dir, Store& store, std::function<void(const std::string& file)> on_failure,
        std::unique_ptr<SmtpSender> relay = nullptr, std::function<void(bool accepted)> on_mail = {});
  ~Spool();  // finishes the queued work and the unspooled rows it can, then stops
  void stop();
  // Runs job on the spool thread, in order; false (and dropped) when `max_jobs`
  // are waiting already, so a flood of requests cannot grow our memory.
  bool post(std::function<void()> job);
  void wake();                           // a row was added: spool it now
  const std::string& dir() const { return dir_; }

 private:
  void run();
  void relay_loop();
  void relay_pending();
  void spool_pending();
  bool write_file(const std::string& name, const std::string& content);
  std::string dir_;
  Store& store_;
  std::function<void(const std::string&)> on_failure_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool pending_ = true;  // look at the table on the first pass
  bool stopping_ = false;
  static constexpr std::size_t max_jobs = 10000;
  std::thread thread_;
  // The relay's side: its own wake-ups, and each failed row's next try.
  std::unique_ptr<SmtpSender> relay_;
  std::function<void(bool)> on_mail_;
  struct Backoff {
    int failures = 0;
    std::chrono::steady_clock::time_point next;
  };
  std::unordered_map<std::string, Backoff> backoff_;  // relay thread only
  bool relay_pending_ = true;                         // under mutex_
  std::thread relay_thread_;
};

}  // namespace ringbound::accounts

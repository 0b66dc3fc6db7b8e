#include "outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "log.h"
#include "store.h"

namespace ringbound::accounts {

Spool::Spool(std::string dir, Store& store, std::function<void(const std::string&)> on_failure,
             std::unique_ptr<SmtpSender> relay, std::function<void(bool)> on_mail)
    : dir_(std::move(dir)), store_(store), on_failure_(std::move(on_failure)), relay_(std::move(relay)),
      on_mail_(std::move(on_mail)) {
  if (!relay_) {
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);  // the messages carry live reset links
  }
  thread_ = std::thread([this] { run(); });
  if (relay_) relay_thread_ = std::thread([this] { relay_loop(); });
}

Spool::~Spool() { stop(); }

void Spool::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (relay_thread_.joinable()) relay_thread_.join();
}

bool Spool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (jobs_.size() >= max_jobs) return false;
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void Spool::wake() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
    relay_pending_ = true;
  }
  cv_.notify_all();
}

void Spool::relay_loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // A pass every second besides the wake-ups: retries come due on their own.
      cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || relay_pending_; });
      // At a stop, what is in hand now is not tried again: the rows stay for the next start.
      if (stopping_) return;
      relay_pending_ = false;
    }
    try {
      relay_pending();
    } catch (const std::exception& e) {
      log::warn("outbox_pass_failed", {{"why", e.what()}});
    }
  }
}

void Spool::relay_pending() {
  auto now = std::chrono::steady_clock::now();
  auto rows = store_.unspooled(256);
  for (const auto& row : rows) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    auto wait = backoff_.find(row.id);
    if (wait != backoff_.end() && wait->second.next > now) continue;
    std::string why = relay_->send(row.id, row.recipient, row.body);
    if (why.empty()) {
      auto sent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
      store_.mark_sent(row.id, sent.count());
      backoff_.erase(row.id);
      if (on_mail_) on_mail_(true);
      log::info("mail_sent", {{"outbox_id", row.id}, {"kind", row.kind}});
      continue;
    }
    auto& b = backoff_[row.id];
    ++b.failures;
    int cap = std::max(1, relay_->settings().retry_max_seconds);
    int delay = b.failures >= 20 ? cap : std::min(cap, 1 << (b.failures - 1));
    b.next = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
    if (on_mail_) on_mail_(false);
    log::warn("mail_deferred", {{"outbox_id", row.id}, {"why", why}, {"tries", std::to_string(b.failures)},
                                {"next_try_s", std::to_string(delay)}});
    break;  // the relay is likely away: the others wait for the next pass rather than each time out now
  }
  // Rows that left the table some other way (purged, sent by another server) keep no entry here.
  if (backoff_.size() > rows.size()) {
    std::unordered_map<std::string, Backoff> kept;
    for (const auto& row : rows)
      if (auto it = backoff_.find(row.id); it != backoff_.end()) kept.insert(*it);
    backoff_.swap(kept);
  }
}

void Spool::run() {
  for (;;) {
    std::function<void()> job;
    bool look = false;
    bool last = false;
    {
      std::unique_lock lock(mutex_);
      // Besides the wake-ups, a pass every second: a row whose file failed to
      // write (a full disk) is tried again without anyone asking.
      if (!cv_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_ || pending_ || !jobs_.empty(); }))
        pending_ = true;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Rows go out between jobs too: a stream of requests never starves them.
      look = pending_;
      pending_ = false;
      last = stopping_ && jobs_.empty();
    }
    if (job) {
      try {
        job();
      } catch (const std::exception& e) {
        log::warn("outbox_job_failed", {{"why", e.what()}});
      }
    }
    if ((look || last) && !relay_) {
      try {
        spool_pending();
      } catch (const std::exception& e) {
        log::warn("outbox_pass_failed", {{"why", e.what()}});
      }
    }
    if (last) return;
  }
}

void Spool::spool_pending() {
  for (;;) {
    auto rows = store_.unspooled(64);
    if (rows.empty()) return;
    std::size_t done = 0;
    for (const auto& row : rows) {
      std::error_code ec;
      // In place already: the last run wrote it and stopped before marking the row.
      bool there = std::filesystem::exists(dir_ + "/" + row.spool_file, ec);
      if (!there && !write_file(row.spool_file, row.body)) {
        log::error("spool_write_failed", {{"file", row.spool_file}, {"errno", std::to_string(errno)}});
        if (on_failure_) on_failure_(row.spool_file);
        continue;
      }
      auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
      store_.mark_spooled(row.id, now.count());
      ++done;
    }
    if (done == 0) return;  // every write failed: wait for the next pass
  }
}

bool Spool::write_file(const std::string& name, const std::string& content) {
  // The temporary file sits in the same folder because rename is atomic only within one
  // filesystem.
  std::string tmp = dir_ + "/." + name + ".tmp";
  std::string final_path = dir_ + "/" + name;
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    // write may take fewer bytes than asked, so the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), final_path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // The rename must reach the disk before the row says the file is there.
  int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace ringbound::accounts

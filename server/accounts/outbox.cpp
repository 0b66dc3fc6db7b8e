/*
 * Takes finished messages from any thread through enqueue() and writes them to the spool folder on
 * one background thread, in the order they were queued. The mutex guards the queue and the stop
 * flag, and the condition variable wakes the thread for either. No lock is held during disk work,
 * so callers do not wait for an fsync.
 */
#include "outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "log.h"

namespace ringbound::accounts {

Spool::Spool(std::string dir, std::function<void(const std::string&)> on_failure)
    : dir_(std::move(dir)), on_failure_(std::move(on_failure)) {
  std::filesystem::create_directories(dir_);
  ::chmod(dir_.c_str(), 0700);  // the messages carry live reset links
  // Started last, because run() uses the folder and the other members straight away.
  thread_ = std::thread([this] { run(); });
}

Spool::~Spool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Spool::enqueue(std::string file_name, std::string content) {
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::move(file_name), std::move(content));
  }
  cv_.notify_one();
}

void Spool::run() {
  for (;;) {
    std::pair<std::string, std::string> item;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Checks the queue, not stopping_, so a stop still works through the remaining messages
      // first.
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!write_file(item.first, item.second)) {
      log::error("spool_write_failed", {{"file", item.first}, {"errno", std::to_string(errno)}});
      if (on_failure_) on_failure_(item.first);
    }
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
  // Syncing the folder makes the rename itself survive a power cut.
  int dfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

}  // namespace ringbound::accounts

#include "platform/prefs/prefs_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace rb::prefs {

namespace {

std::string errno_text(int err) { return std::generic_category().message(err); }

// Owns one descriptor and closes it on scope exit, so the early returns below leak nothing. A
// negative value means there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // close() can report a late write error; the caller must hear about it.
  int release_and_close() {
    const int r = ::close(fd_);
    // Cleared even when close failed: Linux frees the number anyway, and a second close in the
    // destructor could hit a descriptor opened meanwhile.
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

enum class ReadStatus { ok, missing, failed };

ReadStatus read_file(const std::filesystem::path& file, std::string& out, std::string& why) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return ReadStatus::missing;
    why = errno_text(errno);
    return ReadStatus::failed;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    why = errno_text(errno);
    return ReadStatus::failed;
  }
  // open with O_RDONLY also succeeds on a folder, so the type is checked on the open descriptor.
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return ReadStatus::failed;
  }
  out.clear();
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      why = errno_text(errno);
      return ReadStatus::failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // One byte past the limit is enough for the decoder to refuse it.
    if (out.size() > kMaxFileBytes) break;
  }
  return ReadStatus::ok;
}

// write may take fewer bytes than asked: if 60 of 100 go out, the loop goes on with the other 40.
// On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Holds an exclusive lock on the data folder for one read-merge-write. The kernel drops it when
// the process dies, so a killed writer never leaves the store locked.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& dir) : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() < 0) {
      err_ = errno;
      return;
    }
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        err_ = errno;
        return;
      }
    }
    locked_ = true;
  }
  ~FolderLock() {
    if (locked_) ::flock(fd_.get(), LOCK_UN);
  }
  bool locked() const { return locked_; }
  int error() const { return err_; }

 private:
  Fd fd_;
  bool locked_ = false;
  int err_ = 0;
};

bool fsync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return ::fsync(fd.get()) == 0;
}

// Each process writes through its own temporary file, so two copies of the game sharing a data
// folder can never rename one another's half-written file into place.
std::filesystem::path temp_path_for(const std::filesystem::path& file, pid_t pid) {
  std::filesystem::path tmp = file;
  // += extends the file name, where / would start a new path component: prefs.json for process
  // 4321 gives prefs.json.tmp.4321 in the same folder, next to the file it will replace.
  tmp += ".tmp." + std::to_string(pid);
  return tmp;
}

// A writer killed mid-write leaves its temporary file behind; once that process is gone the file
// is only litter. Files of live processes are left alone.
void remove_stale_temp_files(const std::filesystem::path& file) {
  const std::string prefix = file.filename().string() + ".tmp.";
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // At most nine digits, so stol cannot overflow and the number fits pid_t.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(digits));
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 sends nothing and only tests whether the process exists. EPERM means it exists
    // under another user, so only ESRCH lets the file go.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

}  // namespace

std::filesystem::path default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / "ringbound";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "ringbound";
  return {};
}

std::filesystem::path prefs_file_in(const std::filesystem::path& data_dir) { return data_dir / "prefs.json"; }

std::filesystem::path default_prefs_path() {
  const std::filesystem::path dir = default_data_dir();
  return dir.empty() ? dir : prefs_file_in(dir);
}

// Returns false every time, so callers can report and fail in one statement. The sink gets a view
// of last_warning_, which the next warning overwrites.
bool PrefsStore::warn(std::string line) {
  last_warning_ = std::move(line);
  if (sink_) sink_(last_warning_);
  return false;
}

bool PrefsStore::open(const std::filesystem::path& file) {
  path_ = file;
  values_.clear();
  pending_.clear();
  pending_clear_ = false;
  unsaved_ = false;
  damaged_copy_kept_ = false;
  last_warning_.clear();
  if (file.empty()) return warn("prefs: no folder for saved settings; they last only until the game closes");

  remove_stale_temp_files(file);
  std::string text;
  std::string why;
  switch (read_file(file, text, why)) {
    case ReadStatus::missing: return true;
    case ReadStatus::failed:
      return warn("prefs: cannot read " + file.string() + " (" + why + "); starting with empty settings");
    case ReadStatus::ok: break;
  }
  auto read = salvage(text, &why);
  if (!read) {
    // Nothing in it can be trusted. Keep the damaged file for whoever wants to look at it; the
    // next write starts a fresh one.
    std::filesystem::path aside = file;
    aside += ".corrupt";
    std::error_code ec;
    std::filesystem::rename(file, aside, ec);
    const std::string kept = ec ? "the file could not be set aside: " + ec.message() : "the old file is kept as " + aside.string();
    return warn("prefs: " + file.string() + " is damaged (" + why + "); starting with empty settings; " + kept);
  }
  values_ = std::move(read->values);
  if (read->dropped.empty()) return true;
  // One bad entry costs that entry only. The file stays where it is until the next write
  // replaces it with what was read here; a copy of it as it was is kept beside it.
  const std::string kept = keep_damaged_copy();
  for (const std::string& d : read->dropped)
    warn("prefs: " + file.string() + ": " + d + "; that entry is left out, every other one is kept; " + kept);
  return false;
}

std::string PrefsStore::keep_damaged_copy() {
  std::filesystem::path aside = path_;
  aside += ".corrupt";
  std::error_code ec;
  std::filesystem::copy_file(path_, aside, std::filesystem::copy_options::overwrite_existing, ec);
  damaged_copy_kept_ = !ec;
  return ec ? "no copy of the damaged file could be kept: " + ec.message() : "a copy of the damaged file is kept as " + aside.string();
}

std::int32_t PrefsStore::get_int(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return 0;
  const auto* v = std::get_if<std::int32_t>(&it->second);
  return v == nullptr ? 0 : *v;
}

std::string PrefsStore::get_string(std::string_view key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return {};
  const auto* v = std::get_if<std::string>(&it->second);
  return v == nullptr ? std::string() : *v;
}

bool PrefsStore::has_key(std::string_view key) const { return values_.find(key) != values_.end(); }

bool PrefsStore::put(std::string_view key, Value value) {
  if (!valid_utf8(key)) return warn("prefs: a key is not valid UTF-8; nothing written");
  // Even a value this process already holds is saved: another copy of the game may have changed
  // the key on disk since (the save finds out under the lock and skips the write if nothing changes).
  values_.insert_or_assign(std::string(key), value);
  pending_.insert_or_assign(std::string(key), std::move(value));
  return persist();
}

bool PrefsStore::set_int(std::string_view key, std::int32_t value) { return put(key, value); }

bool PrefsStore::set_string(std::string_view key, std::string_view value) {
  // put checks only the key, so the text is checked here, before it becomes a Value.
  if (!valid_utf8(value))
    return warn("prefs: the value for \"" + std::string(key.substr(0, 40)) + "\" is not valid UTF-8; nothing written");
  return put(key, std::string(value));
}

bool PrefsStore::delete_key(std::string_view key) {
  // Saved even when this process does not see the key: another copy may have written it.
  values_.erase(std::string(key));
  pending_.insert_or_assign(std::string(key), std::nullopt);
  return persist();
}

bool PrefsStore::delete_all() {
  values_.clear();
  pending_.clear();
  pending_clear_ = true;
  return persist();
}

bool PrefsStore::persist() {
  unsaved_ = true;
  if (path_.empty()) return warn("prefs: no folder for saved settings; the value lasts only until the game closes");

  const std::filesystem::path dir = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  const bool made = std::filesystem::create_directories(dir, ec);
  if (ec) return warn("prefs: cannot create " + dir.string() + " (" + ec.message() + "); not saved");
  // A folder made just now must itself be on disk for the file in it to survive a power cut.
  if (made && dir.has_parent_path()) fsync_dir(dir.parent_path());

  const FolderLock lock(dir);
  if (!lock.locked())
    return warn("prefs: cannot lock " + dir.string() + " (" + errno_text(lock.error()) + "); not saved");

  // What is on disk now, with other processes' saves in it.
  std::string text;
  std::string why;
  Values merged;
  std::optional<Values> on_disk;
  bool rewrite = false;
  switch (read_file(path_, text, why)) {
    case ReadStatus::missing: merged = values_; break;  // removed under us: keep all this process knows
    case ReadStatus::failed:
      return warn("prefs: cannot read " + path_.string() + " (" + why + "); not saved");
    case ReadStatus::ok:
      if (auto read = salvage(text, &why)) {
        on_disk = std::move(read->values);
        merged = *on_disk;
        // Entries left out of a damaged file: this write replaces it with what did read, once a
        // copy of it is kept (open() made one when the damage was already there).
        if (!read->dropped.empty()) {
          rewrite = true;
          if (!damaged_copy_kept_) {
            const std::string kept = keep_damaged_copy();
            for (const std::string& d : read->dropped)
              warn("prefs: " + path_.string() + ": " + d + "; that entry is left out, every other one is kept; " + kept);
          }
        }
      } else {
        // Damaged since we opened it: set it aside as open() does and write what this process knows.
        std::filesystem::path aside = path_;
        aside += ".corrupt";
        std::filesystem::rename(path_, aside, ec);
        warn("prefs: " + path_.string() + " was damaged (" + why + "); rewritten from this run's values" +
             (ec ? "" : ", the old file is kept as " + aside.string()));
        merged = values_;
      }
      break;
  }
  if (pending_clear_) merged.clear();
  for (const auto& [key, change] : pending_) {
    if (change) merged.insert_or_assign(key, *change);
    else if (auto it = merged.find(key); it != merged.end()) merged.erase(it);
  }

  if (!on_disk || merged != *on_disk || rewrite) {
    const std::filesystem::path tmp = temp_path_for(path_, ::getpid());
    const std::string out = encode(merged);
    {
      // Settings are the player's own business: readable by them only.
      Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (fd.get() < 0) return warn("prefs: cannot write " + tmp.string() + " (" + errno_text(errno) + "); not saved");
      if (!write_all(fd.get(), out) || ::fsync(fd.get()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return warn("prefs: cannot write " + tmp.string() + " (" + errno_text(err) + "); not saved");
      }
      if (fd.release_and_close() != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return warn("prefs: cannot write " + tmp.string() + " (" + errno_text(err) + "); not saved");
      }
    }
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return warn("prefs: cannot replace " + path_.string() + " (" + errno_text(err) + "); not saved");
    }
    // The rename is only durable once the folder's entry is on disk.
    if (!fsync_dir(dir)) return warn("prefs: cannot flush " + dir.string() + " (" + errno_text(errno) + ")");
  }
  values_ = std::move(merged);
  pending_.clear();
  pending_clear_ = false;
  unsaved_ = false;
  damaged_copy_kept_ = false;
  return true;
}

}  // namespace rb::prefs

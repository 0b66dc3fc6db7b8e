// The saved settings store on disk: integer and string values by key, one small file per
// installation.
//
// Every write is durable before it returns: the whole store is written to a temporary file in the
// same folder, flushed to disk, renamed over the old file and the folder itself flushed. A crash or
// a kill at any moment leaves either the old file or the new one, never a torn one, so every key
// keeps a value that was really written. The store is a few dozen short values, so rewriting it
// whole is cheaper than any journal.
//
// Several copies of the game may share one data folder (two windows for online play). A write
// merges: under an exclusive lock on the folder it reads the file as it is now, applies only the
// changes this process made since its last save, and writes the result; one copy never rolls back
// another's gold or unlocked hero. Reads see this process's own writes at once and the others'
// as of this process's last open or save. Of two writes to the same key the later save wins.
//
// A file with bad entries (a float where an integer was, an unknown member) keeps every entry that
// reads correctly and gives one warning per entry left out; a copy of it is kept beside it as
// "<name>.corrupt" and the next write replaces it with what did read. A file that cannot be read
// or is not a settings file at all gives one warning and an empty store; it is moved aside to
// "<name>.corrupt" so nothing the player had is destroyed by the next write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/prefs/prefs_codec.h"

namespace rb::prefs {

// $XDG_DATA_HOME/ringbound, or ~/.local/share/ringbound when XDG_DATA_HOME is unset, empty or not
// absolute. Empty when neither gives an absolute folder.
std::filesystem::path default_data_dir();
// The store's file inside a data folder (the automation's --data-dir overrides the folder).
std::filesystem::path prefs_file_in(const std::filesystem::path& data_dir);
// prefs_file_in(default_data_dir()), or empty.
std::filesystem::path default_prefs_path();

class PrefsStore {
 public:
  PrefsStore() = default;
  PrefsStore(const PrefsStore&) = delete;
  PrefsStore& operator=(const PrefsStore&) = delete;

  // Warnings also go here when set (the engine log); last_warning() keeps the latest either way.
  void set_warning_sink(std::function<void(std::string_view)> sink) { sink_ = std::move(sink); }

  // Loads the file. A missing file is a fresh installation: an empty store and no warning. The
  // folder is created on the first write. Returns false (with a warning per problem) when the file
  // was unreadable or damaged: the store then holds every entry that read correctly (none when
  // the file as a whole is unreadable). An empty path gives a store that keeps values in memory
  // only and refuses to claim they were saved.
  bool open(const std::filesystem::path& file);
  const std::filesystem::path& path() const { return path_; }

  // Reads. Keys are case-sensitive. A missing key, or a key of the other type, reads 0 or "".
  std::int32_t get_int(std::string_view key) const;
  std::string get_string(std::string_view key) const;
  bool has_key(std::string_view key) const;

  // Writes. Each is visible to later reads at once and is on disk when it returns true. False
  // means it could not be saved (the warning says why); the value still holds for this run and
  // the next successful write saves it too. Keys and string values must be valid UTF-8.
  bool set_int(std::string_view key, std::int32_t value);
  bool set_string(std::string_view key, std::string_view value);
  bool delete_key(std::string_view key);
  bool delete_all();

  const std::string& last_warning() const { return last_warning_; }
  const Values& values() const { return values_; }

 private:
  bool put(std::string_view key, Value value);
  bool persist();
  bool warn(std::string line);
  std::string keep_damaged_copy();  // copies the file to "<name>.corrupt"; says what it did

  std::filesystem::path path_;
  Values values_;
  // This process's changes not yet saved: a value, or nullopt for a deleted key. A failed save
  // keeps them, and the next write retries them with its own.
  std::map<std::string, std::optional<Value>, std::less<>> pending_;
  bool pending_clear_ = false;  // delete_all came before the changes in pending_
  bool unsaved_ = false;        // a write failed; the next write retries it
  bool damaged_copy_kept_ = false;  // the file on disk has bad entries and its copy is kept
  std::string last_warning_;
  std::function<void(std::string_view)> sink_;
};

}  // namespace rb::prefs

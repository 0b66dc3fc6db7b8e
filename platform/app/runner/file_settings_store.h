// The engine's saved settings store on the durable file store.
#pragma once

#include <filesystem>

#include "platform/core/settings_store.h"
#include "platform/prefs/prefs_store.h"

namespace rb {

// Adapts PrefsStore to the engine's SettingsStore interface by forwarding each call; it keeps no
// state of its own beyond the store.
class FileSettingsStore : public SettingsStore {
 public:
  // Warnings (a damaged file, a failed write) go to `warn`.
  FileSettingsStore(const std::filesystem::path& file, std::function<void(std::string_view)> warn);

  int get_int(std::string_view key) const override { return store_.get_int(key); }
  std::string get_string(std::string_view key) const override { return store_.get_string(key); }
  bool has_key(std::string_view key) const override { return store_.has_key(key); }
  // Looks at the type actually held for the key. A missing key gives false, just as an integer
  // does, so callers that must tell them apart ask has_key first, as the "prefs.get" command does.
  bool is_string(std::string_view key) const override {
    auto it = store_.values().find(key);
    return it != store_.values().end() && std::holds_alternative<std::string>(it->second);
  }
  void set_int(std::string_view key, int v) override { store_.set_int(key, v); }
  void set_string(std::string_view key, std::string_view v) override { store_.set_string(key, v); }
  void delete_key(std::string_view key) override { store_.delete_key(key); }
  void delete_all() override { store_.delete_all(); }
  const std::filesystem::path& path() const { return store_.path(); }

 private:
  prefs::PrefsStore store_;
};

}  // namespace rb

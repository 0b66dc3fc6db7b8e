// The saved settings store in the browser: the page's IndexedDB.
//
// The page reads the whole store before the game starts (index.html, before the first scene), so
// reads here are plain memory reads. Every write goes into memory at once and into IndexedDB in
// its own transaction; the write counts as done when that transaction completes, which the page
// reports (pending_writes() == 0). Where IndexedDB cannot be used (private windows, storage
// switched off, the quota spent) the store says so once, as a warning, and the game plays on with
// what is in memory.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <variant>

#include "platform/core/settings_store.h"

namespace rb {

class WebSettingsStore : public SettingsStore {
 public:
  explicit WebSettingsStore(std::function<void(std::string_view)> warn);

  int get_int(std::string_view key) const override;
  std::string get_string(std::string_view key) const override;
  bool has_key(std::string_view key) const override { return values_.find(key) != values_.end(); }
  bool is_string(std::string_view key) const override;
  void set_int(std::string_view key, int v) override;
  void set_string(std::string_view key, std::string_view v) override;
  void delete_key(std::string_view key) override;
  void delete_all() override;

  // Writes the page has not yet seen committed.
  static int pending_writes();
  // Warns once (through `warn`) when the page's storage cannot be used. Every write checks.
  void check_storage();

 private:

  std::map<std::string, std::variant<int, std::string>, std::less<>> values_;
  std::function<void(std::string_view)> warn_;
  bool warned_ = false;
};

}  // namespace rb

/*
 * Keeps integers and strings in two maps and has a write to one erase the key from the other, so a
 * key holds one kind of value at a time.
 */
#include "platform/core/settings_store.h"

namespace rb {

int MemorySettingsStore::get_int(std::string_view key) const {
  auto it = ints_.find(key);
  return it == ints_.end() ? 0 : it->second;
}
std::string MemorySettingsStore::get_string(std::string_view key) const {
  auto it = strings_.find(key);
  return it == strings_.end() ? std::string() : it->second;
}
bool MemorySettingsStore::has_key(std::string_view key) const {
  return ints_.find(key) != ints_.end() || strings_.find(key) != strings_.end();
}
void MemorySettingsStore::set_int(std::string_view key, int v) {
  // Without this, a key that changes from string to integer would still answer is_string with
  // true.
  strings_.erase(std::string(key));
  ints_[std::string(key)] = v;
}
void MemorySettingsStore::set_string(std::string_view key, std::string_view v) {
  ints_.erase(std::string(key));
  strings_[std::string(key)] = std::string(v);
}
void MemorySettingsStore::delete_key(std::string_view key) {
  ints_.erase(std::string(key));
  strings_.erase(std::string(key));
}

}  // namespace rb

// The saved settings store as the engine sees it: integer and string values by key. Every write is
// durable when it returns (the file-backed store lives in platform/prefs).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace rb {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  virtual int get_int(std::string_view key) const = 0;            // 0 when missing
  virtual std::string get_string(std::string_view key) const = 0;  // "" when missing
  virtual bool has_key(std::string_view key) const = 0;
  virtual bool is_string(std::string_view key) const = 0;  // the key holds a string value
  virtual void set_int(std::string_view key, int v) = 0;
  virtual void set_string(std::string_view key, std::string_view v) = 0;
  virtual void delete_key(std::string_view key) = 0;
  virtual void delete_all() = 0;
};

// A store that keeps values in memory only (tests and throwaway devices).
class MemorySettingsStore : public SettingsStore {
 public:
  int get_int(std::string_view key) const override;
  std::string get_string(std::string_view key) const override;
  bool has_key(std::string_view key) const override;
  bool is_string(std::string_view key) const override { return strings_.find(key) != strings_.end(); }
  void set_int(std::string_view key, int v) override;
  void set_string(std::string_view key, std::string_view v) override;
  void delete_key(std::string_view key) override;
  void delete_all() override { ints_.clear(), strings_.clear(); }

 private:
  std::map<std::string, int, std::less<>> ints_;
  std::map<std::string, std::string, std::less<>> strings_;
};

}  // namespace rb

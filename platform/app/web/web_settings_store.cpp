#include "platform/app/web/web_settings_store.h"

#include <emscripten/emscripten.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace rb {

namespace {

// The page's side lives in web/prefs.js (window.ringboundPrefs). Values travel as JSON text.
EM_JS(char*, rb_prefs_snapshot, (), {
  var p = window.ringboundPrefs;
  var s = JSON.stringify(p ? p.values() : {});
  var n = lengthBytesUTF8(s) + 1;
  var out = _malloc(n);
  stringToUTF8(s, out, n);
  return out;
});
EM_JS(void, rb_prefs_put, (const char* key, const char* json), {
  var p = window.ringboundPrefs;
  if (p) p.put(UTF8ToString(key), JSON.parse(UTF8ToString(json)));
});
EM_JS(void, rb_prefs_delete, (const char* key), {
  var p = window.ringboundPrefs;
  if (p) p.remove(UTF8ToString(key));
});
EM_JS(void, rb_prefs_clear, (), {
  var p = window.ringboundPrefs;
  if (p) p.clear();
});
EM_JS(char*, rb_prefs_problem, (), {
  var p = window.ringboundPrefs;
  var s = !p ? 'the page has no saved-settings storage' : (p.problem() || "");
  if (!s) return 0;
  var n = lengthBytesUTF8(s) + 1;
  var out = _malloc(n);
  stringToUTF8(s, out, n);
  return out;
});
EM_JS(int, rb_prefs_pending, (), {
  var p = window.ringboundPrefs;
  return p ? p.pending() : 0;
});

}  // namespace

WebSettingsStore::WebSettingsStore(std::function<void(std::string_view)> warn) : warn_(std::move(warn)) {
  char* text = rb_prefs_snapshot();
  const auto j = nlohmann::json::parse(text, nullptr, false);
  std::free(text);
  if (j.is_object())
    for (const auto& [k, v] : j.items()) {
      if (v.is_number_integer()) values_[k] = v.get<int>();
      else if (v.is_string()) values_[k] = v.get<std::string>();
    }
}

void WebSettingsStore::check_storage() {
  if (warned_) return;
  if (char* problem = rb_prefs_problem()) {
    warned_ = true;
    if (warn_) warn_(std::string("Saved settings stay in memory only: ") + problem);
    std::free(problem);
  }
}

int WebSettingsStore::get_int(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return 0;
  if (const int* v = std::get_if<int>(&it->second)) return *v;
  return 0;
}

std::string WebSettingsStore::get_string(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  if (const std::string* v = std::get_if<std::string>(&it->second)) return *v;
  return {};
}

bool WebSettingsStore::is_string(std::string_view key) const {
  auto it = values_.find(key);
  return it != values_.end() && std::holds_alternative<std::string>(it->second);
}

void WebSettingsStore::set_int(std::string_view key, int v) {
  values_[std::string(key)] = v;
  rb_prefs_put(std::string(key).c_str(), std::to_string(v).c_str());
  check_storage();
}

void WebSettingsStore::set_string(std::string_view key, std::string_view v) {
  values_[std::string(key)] = std::string(v);
  rb_prefs_put(std::string(key).c_str(), nlohmann::json(std::string(v)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  check_storage();
}

void WebSettingsStore::delete_key(std::string_view key) {
  auto it = values_.find(key);
  if (it == values_.end()) return;
  values_.erase(it);
  rb_prefs_delete(std::string(key).c_str());
  check_storage();
}

void WebSettingsStore::delete_all() {
  values_.clear();
  rb_prefs_clear();
  check_storage();
}

int WebSettingsStore::pending_writes() { return rb_prefs_pending(); }

}  // namespace rb

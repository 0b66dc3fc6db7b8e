#include "platform/app/sdl/backend.h"

#include <fstream>
#include <sstream>

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#endif

namespace rb::app {

const char* platform_name(Platform p) {
  switch (p) {
    case Platform::android: return "android";
    case Platform::ios: return "ios";
    case Platform::web: return "web";
    case Platform::desktop: return "desktop";
  }
  return "desktop";
}

bool parse_platform(std::string_view s, Platform& out) {
  for (Platform p : {Platform::android, Platform::ios, Platform::web, Platform::desktop})
    if (s == platform_name(p)) {
      out = p;
      return true;
    }
  return false;
}

bool Backend::internet_reachable() const {
  if (internet_override_ >= 0) return internet_override_ == 1;
  return has_default_route();
}

bool has_default_route() {
#ifdef __EMSCRIPTEN__
  // The browser's own answer: false when the device is offline or the user set the page offline.
  return EM_ASM_INT({ return (typeof navigator === 'undefined' || navigator.onLine !== false) ? 1 : 0; }) != 0;
#endif
  std::ifstream in("/proc/net/route");
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags;
    if (!(f >> iface >> dest >> gateway >> flags)) continue;
    const unsigned long fl = std::stoul(flags, nullptr, 16);
    if (iface != "lo" && dest == "00000000" && (fl & 0x1u) != 0) return true;  // RTF_UP
  }
  return false;
}

bool is_openable_url(std::string_view url) {
  if (url.size() > 2048) return false;
  const bool http = url.substr(0, 7) == "http://" && url.size() > 7;
  const bool https = url.substr(0, 8) == "https://" && url.size() > 8;
  if (!http && !https) return false;
  // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`' || c == '\\')
      return false;
  return true;
}

}  // namespace rb::app

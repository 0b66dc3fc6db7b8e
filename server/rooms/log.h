// Structured log lines: logfmt ("event=... key=value"), one event per line, so operators can
// grep and ship them as they are. Values that may hold spaces or quotes go through quoted().
#pragma once

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

namespace ringbound::rooms {

inline std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s.substr(0, 200)) {
    if (c == '"' || c == '\\') out += '\\';
    out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
  }
  out += '"';
  return out;
}

void init_logging();

}  // namespace ringbound::rooms

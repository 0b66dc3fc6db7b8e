// Which templates a game creates on every device of a room. Header-only and free of the wire
// schema, so the room service and the game client (which does not link the wire library) ask
// exactly the same question.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ringbound::wire {

// Whether `path` is one of the templates a game creates on every device of a room. An entry is a
// resource path ("Player"), or a folder ending in '/' ("Hero/") for any template directly in it
// ("Hero/Archer", not "Hero/a/b" nor "Hero/.."). The room and every receiving device ask the
// same question, so a template the game never networks (a die, an ad panel) reaches no device.
inline bool networked_template(std::span<const std::string> allowed, std::string_view path) {
  if (path.empty()) return false;
  for (const std::string& entry : allowed) {
    if (entry.empty()) continue;
    if (entry.back() != '/') {
      if (path == entry) return true;
      continue;
    }
    if (path.size() <= entry.size() || path.compare(0, entry.size(), entry) != 0) continue;
    const std::string_view name = path.substr(entry.size());
    if (name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..") return true;
  }
  return false;
}

}  // namespace ringbound::wire

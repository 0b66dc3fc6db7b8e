// The saved settings file: what it holds and how it is written and read back.
//
// The file is a small JSON object, kept human-readable so a player (or support) can look at it:
//   {"ringbound_prefs":1,"ints":{"gold":700,"hero0":1},"strings":{"name":"gust512"}}
// A key holds either an integer (32-bit, as the game's gold and flags are) or a string, never both.
// decode() is strict: anything it does not understand makes the file invalid. salvage() reads a
// damaged file entry by entry: one bad entry (a float where an integer was, an unknown member)
// must not cost the player the gold and heroes written beside it, so it keeps every entry that
// reads correctly and names each one it leaves out. A file that is not our JSON object at all
// holds nothing that can be trusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rb::prefs {

using Value = std::variant<std::int32_t, std::string>;
using Values = std::map<std::string, Value, std::less<>>;

// Larger files are refused unread; the game stores a few dozen short values.
inline constexpr std::size_t kMaxFileBytes = 1 << 20;

std::string encode(const Values& values);

// On failure returns nullopt and, when error is given, says what is wrong with the text.
std::optional<Values> decode(std::string_view text, std::string* error = nullptr);

struct Salvaged {
  Values values;                     // every entry that reads correctly
  std::vector<std::string> dropped;  // one line per entry or member left out; empty: the file is sound
};
// nullopt (with error) when the text as a whole is not a saved settings file of ours.
std::optional<Salvaged> salvage(std::string_view text, std::string* error = nullptr);

// Strings go into the file as JSON text, which must be valid UTF-8.
bool valid_utf8(std::string_view text);

}  // namespace rb::prefs

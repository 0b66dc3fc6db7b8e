// Structured log lines, one event per line in logfmt:
//   ts=2026-12-22T20:31:07.114Z level=info event=login_failed reason=wrong_password
// Secrets never reach a log line: no passwords, tokens, digests or bodies. User
// names and addresses do, because operators need them to follow an attack.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace ringbound::accounts::log {

enum class Level { debug, info, warn, error };

void set_level(Level level);
bool parse_level(std::string_view text, Level& out);

using Field = std::pair<std::string_view, std::string>;
void event(Level level, std::string_view name, std::initializer_list<Field> fields = {});

inline void info(std::string_view name, std::initializer_list<Field> fields = {}) { event(Level::info, name, fields); }
inline void warn(std::string_view name, std::initializer_list<Field> fields = {}) { event(Level::warn, name, fields); }
inline void error(std::string_view name, std::initializer_list<Field> fields = {}) {
  event(Level::error, name, fields);
}

}  // namespace ringbound::accounts::log

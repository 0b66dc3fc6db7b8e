/*
 * Keeps a bounded list of log lines for each world and searches it by text. The free functions
 * write to the current world's log, or straight to standard error when there is none.
 */
#include "platform/core/log.h"

#include <cstdio>

#include "platform/core/world.h"

namespace rb {

const char* log_level_name(LogLevel l) {
  switch (l) {
    case LogLevel::info: return "info";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
  }
  return "info";
}

void Log::write(LogLevel level, std::string_view text) {
  // Dropping half at once spares a shift of the whole list on each later write: at the default
  // limit, 50000 lines go in one erase.
  if (lines_.size() >= max_lines) {
    lines_.erase(lines_.begin(), lines_.begin() + long(max_lines / 2));
    dropped_ += max_lines / 2;
  }
  lines_.push_back({level, std::string(text)});
  if (echo) {
    // A string_view need not end in a null byte, so the length is passed along.
    std::fprintf(stderr, "%s[%s] %.*s\n", echo_prefix.c_str(), log_level_name(level), int(text.size()), text.data());
  }
}

bool Log::contains(std::string_view text) const {
  // Matches whole lines, not parts of them.
  for (auto& l : lines_)
    if (l.text == text) return true;
  return false;
}

size_t Log::count(std::string_view text) const {
  size_t n = 0;
  for (auto& l : lines_)
    if (l.text == text) ++n;
  return n;
}

namespace {
void write_current(LogLevel l, std::string_view t) {
  if (World* w = World::current())
    w->log().write(l, t);
  else
    std::fprintf(stderr, "[%s] %.*s\n", log_level_name(l), int(t.size()), t.data());
}
}  // namespace

void log_info(std::string_view t) { write_current(LogLevel::info, t); }
void log_warning(std::string_view t) { write_current(LogLevel::warning, t); }
void log_error(std::string_view t) { write_current(LogLevel::error, t); }

}  // namespace rb

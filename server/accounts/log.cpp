/*
 * Builds one logfmt line per event and hands it to a single spdlog logger on stderr. event() drops
 * anything below the shared minimum level, joins the name and fields, and passes each value
 * through append_value so that it stays one token. The level is atomic, so set_level may be called
 * while other threads log.
 */
#include "log.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>

namespace ringbound::accounts::log {
namespace {

std::atomic<Level> min_level{Level::info};

std::shared_ptr<spdlog::logger> logger() {
  static std::shared_ptr<spdlog::logger> l = [] {
    auto lg = spdlog::stderr_logger_mt("accounts");
    // The event text lands at %v; the literal Z is true because the pattern is given UTC time.
    lg->set_pattern("ts=%Y-%m-%dT%H:%M:%S.%eZ level=%l %v", spdlog::pattern_time_type::utc);
    lg->set_level(spdlog::level::trace);
    // Flushing at the lowest level pushes each line out at once, so the last lines before a crash
    // are kept.
    lg->flush_on(spdlog::level::trace);
    return lg;
  }();
  return l;
}

// logfmt quoting: bare when the value is plain, quoted with escapes otherwise.
void append_value(std::string& out, std::string_view v) {
  // An empty value is written as "" so that the key keeps a visible value.
  bool plain = !v.empty();
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || c == '"' || c == '=' || c == '\\' || u == 0x7f) plain = false;
  }
  if (plain) {
    out += v;
    return;
  }
  out += '"';
  for (char c : v) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      // Other control bytes are replaced, not escaped, so the original byte cannot be recovered
      // from the log.
      out += '?';
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

void set_level(Level level) { min_level = level; }

// Leaves out untouched when the word is unknown; matching is case-sensitive.
bool parse_level(std::string_view text, Level& out) {
  if (text == "debug") out = Level::debug;
  else if (text == "info") out = Level::info;
  else if (text == "warn") out = Level::warn;
  else if (text == "error") out = Level::error;
  else return false;
  return true;
}

void event(Level level, std::string_view name, std::initializer_list<Field> fields) {
  if (level < min_level.load()) return;
  std::string line = "event=";
  line += name;
  for (const auto& [key, value] : fields) {
    line += ' ';
    line += key;
    line += '=';
    append_value(line, value);
  }
  auto lvl = level == Level::debug  ? spdlog::level::debug
             : level == Level::info ? spdlog::level::info
             : level == Level::warn ? spdlog::level::warn
                                    : spdlog::level::err;
  // The line goes in as an argument because braces in a value would otherwise be read as format
  // fields.
  logger()->log(lvl, "{}", line);
}

}  // namespace ringbound::accounts::log

// The engine's log: plain lines at three levels, kept per world so tests and the automation
// `log` command can read what a device wrote. Lines are also echoed to standard error when asked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rb {

enum class LogLevel { info, warning, error };
const char* log_level_name(LogLevel l);

struct LogLine {
  LogLevel level;
  std::string text;
};

class Log {
 public:
  void write(LogLevel level, std::string_view text);
  void info(std::string_view t) { write(LogLevel::info, t); }
  void warning(std::string_view t) { write(LogLevel::warning, t); }
  void error(std::string_view t) { write(LogLevel::error, t); }

  const std::vector<LogLine>& lines() const { return lines_; }
  bool contains(std::string_view text) const;
  size_t count(std::string_view text) const;
  void clear() { lines_.clear(); }

  bool echo = false;          // also print to stderr
  std::string echo_prefix;    // e.g. the device name in multi-world runs
  size_t max_lines = 100000;  // the oldest half is dropped beyond this

 private:
  std::vector<LogLine> lines_;
  size_t dropped_ = 0;
};

// Logging on the current world's log (see World::current); lines go to stderr when none is current.
void log_info(std::string_view t);
void log_warning(std::string_view t);
void log_error(std::string_view t);

}  // namespace rb

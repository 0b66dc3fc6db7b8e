// After a server process of a test has stopped: it must have exited with status 0 and written no
// sanitizer report, or the test fails. A fault inside the server (a heap overflow, undefined
// behaviour, a leak found at exit) is a failure of the test that drove it, not a line nobody reads.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace ringbound::test {

// The first line of a sanitizer report in `log`, or empty.
inline std::string sanitizer_report(const std::string& log) {
  static const char* kMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: ",
                                 "WARNING: ThreadSanitizer", "ERROR: UndefinedBehaviorSanitizer"};
  for (const char* m : kMarks) {
    const auto at = log.find(m);
    if (at == std::string::npos) continue;
    const auto start = log.rfind('\n', at);
    const auto end = log.find('\n', at);
    return log.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  return {};
}

// `status`: the exit code, 128 + the signal that ended it, or -1 when it had to be killed.
inline void expect_clean_exit(const std::string& what, int status, const std::string& log_path) {
  std::ifstream in(log_path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string log = ss.str();
  const std::string report = sanitizer_report(log);
  if (status == 0 && report.empty()) return;
  ADD_FAILURE() << what << (status == -1 ? " did not stop and was killed" : " exited with status " + std::to_string(status))
                << (report.empty() ? "" : "; sanitizer: " + report) << "\n--- the end of its log (" << log_path
                << "):\n"
                << (log.size() > 6000 ? log.substr(log.size() - 6000) : log);
}

}  // namespace ringbound::test

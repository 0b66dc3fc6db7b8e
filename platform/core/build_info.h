// What this build is: the project version and the git commit it was built from ("-dirty" when
// the tree had uncommitted changes). Every program prints both for --version; the services also
// publish them as their *_build_info metric.
#pragma once

#include <string>

namespace ringbound {

const char* build_version();
const char* build_commit();

// "ringbound-rooms 0.1.0 (commit 0123456789ab)"
inline std::string version_line(const char* program) {
  return std::string(program) + " " + build_version() + " (commit " + build_commit() + ")";
}

}  // namespace ringbound

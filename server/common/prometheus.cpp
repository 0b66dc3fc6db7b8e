#include "server/common/prometheus.h"

#include "platform/core/build_info.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>

namespace ringbound::metrics {

namespace {

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string with(std::string_view labels, std::string_view more) {
  std::string s = "{";
  s += labels;
  if (!labels.empty() && !more.empty()) s += ',';
  s += more;
  s += '}';
  return s == "{}" ? std::string() : s;
}

// A label value with the three characters the text format escapes.
std::string escaped(std::string_view v) {
  std::string s;
  for (char c : v) {
    if (c == '\\' || c == '"') s += '\\';
    if (c == '\n') {
      s += "\\n";
      continue;
    }
    s += c;
  }
  return s;
}

struct ProcStat {
  double cpu_seconds = 0;
  double start_seconds = 0;  // since the epoch
  bool ok = false;
};

ProcStat read_stat() {
  ProcStat p;
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The command name is in parentheses and may hold spaces: the fields follow the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return p;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0, start = 0;
  for (int i = 3; fields >> f; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
    if (i == 22) {
      start = std::stoull(f);
      break;
    }
  }
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  p.cpu_seconds = static_cast<double>(utime + stime) / hz;
  std::ifstream up("/proc/stat");
  std::string key;
  double boot = 0;
  while (up >> key) {
    if (key == "btime") {
      up >> boot;
      break;
    }
    up.ignore(1 << 16, '\n');
  }
  p.start_seconds = boot + static_cast<double>(start) / hz;
  p.ok = true;
  return p;
}

long resident_bytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  if (!(in >> size >> resident)) return -1;
  return resident * sysconf(_SC_PAGESIZE);
}

long open_fds() {
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  long n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - 1;  // the directory stream itself
}

}  // namespace

void Histogram::observe(std::chrono::nanoseconds d) {
  const double s = std::chrono::duration<double>(d).count();
  std::size_t i = 0;
  while (i < kLatencyBounds.size() && s > kLatencyBounds[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<std::uint64_t>(d.count() < 0 ? 0 : d.count()), std::memory_order_relaxed);
  count_.fetch_add(1, std::memory_order_relaxed);
}

void Histogram::render(std::string& out, std::string_view name, std::string_view labels) const {
  // Read the buckets first: a concurrent observe() then shows in _count no sooner than in a bucket,
  // and the cumulative buckets never exceed the count by more than what arrived meanwhile.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    cumulative += buckets_[i].load(std::memory_order_relaxed);
    std::string le = i < kLatencyBounds.size() ? number(kLatencyBounds[i]) : "+Inf";
    out.append(name).append("_bucket").append(with(labels, "le=\"" + le + "\"")).append(" ");
    out.append(std::to_string(cumulative)).append("\n");
  }
  const double sum = static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9;
  out.append(name).append("_sum").append(with(labels, "")).append(" ").append(number(sum)).append("\n");
  out.append(name).append("_count").append(with(labels, "")).append(" ").append(std::to_string(cumulative)).append("\n");
}

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void render_process(std::string& out, std::string_view prefix) {
  const std::string p(prefix);
  family(out, p + "_build_info", "gauge", "The build running: its version and commit (always 1).");
  out += p + "_build_info{version=\"" + escaped(build_version()) + "\",commit=\"" + escaped(build_commit()) + "\"} 1\n";
  ProcStat st = read_stat();
  if (st.ok) {
    family(out, p + "_process_cpu_seconds_total", "counter", "CPU time used by the process (user and system), seconds.");
    out += p + "_process_cpu_seconds_total " + number(st.cpu_seconds) + "\n";
    family(out, p + "_process_start_time_seconds", "gauge", "When the process started, seconds since the epoch.");
    out += p + "_process_start_time_seconds " + number(st.start_seconds) + "\n";
  }
  if (long rss = resident_bytes(); rss >= 0) {
    family(out, p + "_process_resident_memory_bytes", "gauge", "Resident memory of the process, bytes.");
    out += p + "_process_resident_memory_bytes " + std::to_string(rss) + "\n";
  }
  if (long fds = open_fds(); fds >= 0) {
    family(out, p + "_process_open_fds", "gauge", "Open file descriptors (sockets included).");
    out += p + "_process_open_fds " + std::to_string(fds) + "\n";
  }
  if (long max = sysconf(_SC_OPEN_MAX); max > 0) {
    family(out, p + "_process_max_fds", "gauge", "The limit on open file descriptors.");
    out += p + "_process_max_fds " + std::to_string(max) + "\n";
  }
}

}  // namespace ringbound::metrics

// Saved settings write latency. Every set is durable when it returns (temporary file, flush,
// rename, folder flush), so a write costs a couple of disk flushes; the baseline is the unsafe
// way -- overwriting the file in place with one flush -- measured on the same disk in the same
// run. The store holds a first-run's worth of keys (gold, ver, hero0..hero15, name, server, ...).
//
// The files go to a fresh folder under $TMPDIR (or /tmp); point TMPDIR at the disk you care about.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/prefs/prefs_store.h"
#include "../common/ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/rb-bench-prefs-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

void fill(rb::prefs::PrefsStore& s) {
  s.set_int("gold", 700);
  s.set_int("ver", 1);
  for (int i = 0; i < 16; ++i) s.set_int("hero" + std::to_string(i), i < 6 ? 1 : 0);
  s.set_string("name", "gust512");
  s.set_string("server", "eu");
  s.set_int("ads", 0);
  s.set_int("test", 0);
}

void BM_SetInt(benchmark::State& state) {
  rb::prefs::PrefsStore s;
  s.open(bench_dir() / "set_int.json");
  fill(s);
  std::int32_t gold = 0;
  for (auto _ : state) {
    if (!s.set_int("gold", ++gold)) state.SkipWithError(s.last_warning().c_str());
  }
}
BENCHMARK(BM_SetInt)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SetIntUnchanged(benchmark::State& state) {
  rb::prefs::PrefsStore s;
  s.open(bench_dir() / "unchanged.json");
  fill(s);
  for (auto _ : state) benchmark::DoNotOptimize(s.set_int("gold", 700));
}
BENCHMARK(BM_SetIntUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Open(benchmark::State& state) {
  const fs::path file = bench_dir() / "open.json";
  {
    rb::prefs::PrefsStore s;
    s.open(file);
    fill(s);
  }
  for (auto _ : state) {
    rb::prefs::PrefsStore s;
    benchmark::DoNotOptimize(s.open(file));
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same bytes written over the file in place and flushed once. Fast, and a crash
// in the middle leaves a torn file -- what the store exists to avoid.
void BM_InPlaceWriteBaseline(benchmark::State& state) {
  rb::prefs::PrefsStore s;
  s.open(bench_dir() / "baseline-source.json");
  fill(s);
  const std::string text = rb::prefs::encode(s.values());
  const fs::path file = bench_dir() / "in_place.json";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    state.SkipWithError("cannot open the baseline file");
    return;
  }
  for (auto _ : state) {
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
      state.SkipWithError("baseline write failed");
  }
  ::close(fd);
}
BENCHMARK(BM_InPlaceWriteBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& t = reporter.times;
  if (t.count("BM_SetInt") != 0 && t.count("BM_InPlaceWriteBaseline") != 0 && t.at("BM_InPlaceWriteBaseline") > 0)
    std::printf("\nBM_SetInt costs %.2fx an unsafe in-place write\n", t.at("BM_SetInt") / t.at("BM_InPlaceWriteBaseline"));
  fs::remove_all(bench_dir());
  return 0;
}

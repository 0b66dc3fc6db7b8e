// Account server throughput, each figure beside its baseline from the same run:
//
//  * durable custom data updates (SQLite, WAL, synchronous=FULL) from many
//    concurrent players: group commit (one fsync per batch) against one
//    transaction per update, first at the store, then end to end over HTTP;
//  * logins per second over HTTP against argon2id verifies in one process per core:
//    libsodium's (each verify maps and unmaps its 19 MiB) and the server's own hasher
//    (its work area made once: the cores' rate with no mapping, the ceiling), beside
//    the same verifies from threads of one process;
//  * refused logins for known and unknown names, which should cost the same;
//  * password resets for known and unknown names, the same again.
//
// BENCH_IO_THREADS=N runs the HTTP servers with N network threads (default: the
// server's own, one per core up to 4).
//
// The database lives in a temp folder on the disk the machine gives /tmp (set
// TMPDIR to measure another). On tmpfs fsync is free and the durability figures
// mean nothing.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "http_server.h"
#include "log.h"
#include "passwords.h"
#include "store.h"
#include "tokens.h"

namespace acc = ringbound::accounts;
using nlohmann::json;

namespace {

std::string temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-accounts-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// ---- store level --------------------------------------------------------------

std::unique_ptr<acc::Store> g_store;
std::string g_dir;
std::vector<std::string> g_users;

void StoreUpdates(benchmark::State& state) {
  std::size_t batch = static_cast<std::size_t>(state.range(0));
  if (state.thread_index() == 0) {
    g_dir = temp_dir();
    g_store = acc::open_store(g_dir + "/a.db", acc::StoreOptions{batch, 1});
    g_store->migrate();
    g_users.clear();
    for (int i = 0; i < state.threads(); ++i) {
      acc::NewUserRow u{acc::new_user_id(), "p" + std::to_string(i), "p" + std::to_string(i), "e", "h", 0};
      g_store->create_user(u);
      g_users.push_back(u.id);
    }
  }
  std::int64_t n = 0;
  acc::DataLimits limits;
  for (auto _ : state) {
    acc::DataPatch patch{{{"gold", json(++n)}, {"hero7", json(1)}}};
    auto r = g_store->update_data(g_users[static_cast<std::size_t>(state.thread_index())], patch, limits, n);
    if (!r) state.SkipWithError("update refused");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    auto stats = g_store->stats();
    state.counters["writes_per_commit"] = stats.commits ? double(stats.writes) / double(stats.commits) : 0;
    g_store.reset();
    std::filesystem::remove_all(g_dir);
  }
}
BENCHMARK(StoreUpdates)->Name("store_updates/group_commit")->Arg(512)->Threads(64)->Threads(256)->UseRealTime()->MinTime(1.0);
BENCHMARK(StoreUpdates)->Name("store_updates/one_per_transaction")->Arg(1)->Threads(64)->UseRealTime()->MinTime(1.0);

// ---- HTTP level ---------------------------------------------------------------

struct InProcessServer {
  std::string dir = temp_dir();
  std::unique_ptr<acc::AccountsServer> server;
  std::thread thread;
  int port = 0;
  explicit InProcessServer(acc::ServerConfig cfg) {
    cfg.port = 0;
    cfg.db = dir + "/a.db";
    cfg.spool = dir + "/spool";
    cfg.log_level = "error";
    cfg.address_failures = 1 << 30;
    cfg.connections_per_address = 4096;  // every bench client comes from 127.0.0.1
    server = std::make_unique<acc::AccountsServer>(cfg);
    port = server->bind();
    thread = std::thread([this] { server->run(); });
  }
  ~InProcessServer() {
    server->stop();
    thread.join();
    server.reset();
    std::filesystem::remove_all(dir);
  }
};

// One server per benchmark configuration, kept across its runs and repetitions:
// signing up the players costs two argon2id hashes each, more than a run itself.
struct Fixture {
  std::unique_ptr<InProcessServer> server;
  std::vector<std::string> tokens;
};
std::map<std::string, Fixture> g_fixtures;
InProcessServer* g_server = nullptr;
std::vector<std::string>* g_tokens = nullptr;
const std::string kPassword = "bench password";

void sign_up(int players) {
  httplib::Client c("127.0.0.1", g_server->port);
  for (int i = static_cast<int>(g_tokens->size()); i < players; ++i) {
    std::string name = "player" + std::to_string(i);
    c.Post("/v1/users", json{{"user_name", name}, {"password", kPassword}, {"email", name}}.dump(), "application/json");
    auto r = c.Post("/v1/sessions", json{{"user_name", name}, {"password", kPassword}}.dump(), "application/json");
    g_tokens->push_back(r ? json::parse(r->body).value("token", "") : "");
  }
}

acc::ServerConfig http_config(benchmark::State& state) {
  acc::ServerConfig cfg;
  cfg.http_threads = static_cast<unsigned>(state.threads()) + 4;
  if (const char* io = getenv("BENCH_IO_THREADS")) cfg.io_threads = static_cast<unsigned>(atoi(io));
  return cfg;
}

// Thread 0 starts the named fixture's server once, with `cfg`, and signs the players up.
void use_server(benchmark::State& state, const std::string& fixture, const acc::ServerConfig& cfg) {
  if (state.thread_index() != 0) return;
  Fixture& f = g_fixtures[fixture];
  if (!f.server) f.server = std::make_unique<InProcessServer>(cfg);
  g_server = f.server.get();
  g_tokens = &f.tokens;
  sign_up(state.threads());
}

void HttpUpdates(benchmark::State& state) {
  acc::ServerConfig cfg = http_config(state);
  cfg.store.write_batch_max = static_cast<std::size_t>(state.range(0));
  use_server(state, "updates/" + std::to_string(state.range(0)), cfg);
  httplib::Client* c = nullptr;
  std::unique_ptr<httplib::Client> own;
  std::int64_t n = 0;
  for (auto _ : state) {
    if (!c) {
      own = std::make_unique<httplib::Client>("127.0.0.1", g_server->port);
      own->set_keep_alive(true);
      own->set_tcp_nodelay(true);
      c = own.get();
    }
    httplib::Headers h{{"Authorization", "Bearer " + (*g_tokens)[static_cast<std::size_t>(state.thread_index())]}};
    auto r = c->Patch("/v1/me/data", h, json{{"data", {{"gold", ++n}}}}.dump(), "application/json");
    if (!r || r->status != 200) {
      std::string why = !r ? httplib::to_string(r.error()) : std::to_string(r->status) + " " + r->body;
      why += " after " + std::to_string(n) + " updates on thread " + std::to_string(state.thread_index());
      std::size_t fds = 0;
      for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) { (void)e; ++fds; }
      why += " fds " + std::to_string(fds);
      state.SkipWithError(("update failed: " + why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HttpUpdates)->Name("http_updates/group_commit")->Arg(512)->Threads(64)->Threads(256)->UseRealTime()->MinTime(1.0);
BENCHMARK(HttpUpdates)->Name("http_updates/one_per_transaction")->Arg(1)->Threads(64)->UseRealTime()->MinTime(1.0);

// ---- logins against raw argon2id ------------------------------------------------

std::string g_hash;

const std::string& libsodium_hash() {
  if (g_hash.empty()) {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, kPassword.data(), kPassword.size(), 2, 19u << 20, crypto_pwhash_ALG_ARGON2ID13) != 0)
      std::abort();
    g_hash = out;
  }
  return g_hash;
}

// Verifies in one process per core, each with an address space of its own (threads of one
// process wait on each other when every hash maps its 19 MiB). `make_verify` runs in each
// child and gives the verify it repeats. One iteration: every child verifies through one
// window of time shared by all (forks take a while, so each waits for the window to open),
// counting the verify under way when it closes by the part that fell inside, and writes
// back its count.
void VerifiesInProcesses(benchmark::State& state, const std::function<std::function<bool()>()>& make_verify) {
  using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: the same clock in every child
  const std::chrono::duration<double> window(2.0);
  int n = static_cast<int>(cores());
  for (auto _ : state) {
    std::vector<std::pair<pid_t, int>> kids;
    const Clock::time_point open = Clock::now() + std::chrono::milliseconds(200 * n / 4 + 300);
    const Clock::time_point shut = open + std::chrono::duration_cast<Clock::duration>(window);
    for (int i = 0; i < n; ++i) {
      int fd[2];
      if (pipe(fd) != 0) std::abort();
      pid_t pid = fork();
      if (pid == 0) {
        close(fd[0]);
        std::function<bool()> verify = make_verify();
        std::this_thread::sleep_until(open);
        double count = 0;
        for (Clock::time_point t0 = Clock::now(); t0 < shut;) {
          if (!verify()) _exit(2);
          Clock::time_point t1 = Clock::now();
          count += t1 <= shut ? 1.0 : std::chrono::duration<double>(shut - t0) / (t1 - t0);
          t0 = t1;
        }
        _exit(write(fd[1], &count, sizeof count) == sizeof count ? 0 : 1);
      }
      close(fd[1]);
      kids.emplace_back(pid, fd[0]);
    }
    double total = 0;
    bool late = Clock::now() > open;
    for (auto [pid, fd] : kids) {
      double count = 0;
      if (read(fd, &count, sizeof count) == sizeof count) total += count;
      close(fd);
      waitpid(pid, nullptr, 0);
    }
    if (late) state.SkipWithError("the children were not all started before the window opened");
    state.SetIterationTime(window.count());
    state.SetItemsProcessed(state.items_processed() + std::llround(total));
  }
}

// The machine's rate as libsodium hashes: each verify maps and unmaps its memory.
void RawArgon2idProcesses(benchmark::State& state) {
  const std::string& stored = libsodium_hash();
  VerifiesInProcesses(state, [&stored] {
    return std::function<bool()>(
        [&stored] { return crypto_pwhash_str_verify(stored.c_str(), kPassword.data(), kPassword.size()) == 0; });
  });
}

// The same with the server's hasher, one slot per child: its work area is made once, so
// this is the cores' rate with no mapping at all, the ceiling for logins over HTTP.
void HasherProcesses(benchmark::State& state) {
  const std::string& stored = libsodium_hash();
  VerifiesInProcesses(state, [&stored] {
    acc::HashSettings one;
    one.max_in_flight = 1;
    auto hasher = std::make_shared<acc::PasswordHasher>(one);
    return std::function<bool()>([hasher, &stored] { return hasher->verify(stored, kPassword); });
  });
}

// The same verifies from threads of one process: libsodium, and the server's own hasher.
void RawArgon2idThreads(benchmark::State& state) {
  const std::string& stored = libsodium_hash();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto_pwhash_str_verify(stored.c_str(), kPassword.data(), kPassword.size()));
  }
  state.SetItemsProcessed(state.iterations());
}

std::unique_ptr<acc::PasswordHasher> g_hasher;

void HasherThreads(benchmark::State& state) {
  if (state.thread_index() == 0) {
    (void)libsodium_hash();
    if (!g_hasher) g_hasher = std::make_unique<acc::PasswordHasher>(acc::HashSettings{});
  }
  for (auto _ : state) {
    if (!g_hasher->verify(g_hash, kPassword)) {
      state.SkipWithError("the server's hasher refused libsodium's hash");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Each iteration posts `body` to `path` over the thread's kept-alive connection; an answer other
// than `status` ends the run and says what came.
void post_each_iteration(benchmark::State& state, const char* path, const std::string& body, int status) {
  std::unique_ptr<httplib::Client> c;
  for (auto _ : state) {
    if (!c) {  // made past the start line, once thread 0 has the server up
      c = std::make_unique<httplib::Client>("127.0.0.1", g_server->port);
      c->set_keep_alive(true);
      c->set_tcp_nodelay(true);
    }
    auto r = c->Post(path, body, "application/json");
    if (!r || r->status != status) {
      std::string why = !r ? httplib::to_string(r.error()) : std::to_string(r->status) + " " + r->body;
      state.SkipWithError((std::string(path) + ": expected " + std::to_string(status) + ", got " + why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void HttpLogins(benchmark::State& state) {
  acc::ServerConfig cfg = http_config(state);
  cfg.hash.max_in_flight = cores();  // the default: one hash per core
  use_server(state, "logins", cfg);
  std::string body =
      json{{"user_name", "player" + std::to_string(state.thread_index())}, {"password", kPassword}}.dump();
  post_each_iteration(state, "/v1/sessions", body, 201);
}

// Refused logins, for a real player with a wrong password and for a name nobody
// has: the two must cost the same (a dummy hash stands in for the missing one),
// or the answer time would tell an attacker which names exist.
void FailedLogins(benchmark::State& state) {
  bool known = state.range(0) == 1;
  acc::ServerConfig cfg = http_config(state);
  cfg.account_failures = 1 << 30;  // measuring the refusal, not the lockout
  cfg.account_slowdown = 1 << 30;  // nor the slowdown
  use_server(state, "failed_logins", cfg);
  std::string name = (known ? "player" : "nobody") + std::to_string(state.thread_index());
  post_each_iteration(state, "/v1/sessions", json{{"user_name", name}, {"password", "not the password"}}.dump(), 401);
}

// Password resets for a real player and for a name nobody has: the answer must
// not tell them apart by its time either (the work for a real one comes after it).
void Resets(benchmark::State& state) {
  bool known = state.range(0) == 1;
  acc::ServerConfig cfg = http_config(state);
  cfg.resets_per_hour = 1000;
  use_server(state, "resets", cfg);
  std::string name = (known ? "player" : "nobody") + std::to_string(state.thread_index());
  post_each_iteration(state, "/v1/password-resets", json{{"user_name", name}}.dump(), 202);
}

// Remembers items/s per run, to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      // With repetitions the median stands for the benchmark; a single run stands for itself.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      // Keyed by name, and by name@threads for the benchmarks run at several client counts.
      const std::string key = r.run_name.function_name + "@" + std::to_string(r.threads);
      if (r.run_type == Run::RT_Iteration && medians.count(key)) continue;
      if (r.run_type == Run::RT_Aggregate) medians.insert(key);
      rate[r.run_name.function_name] = it->second.value;
      rate[key] = it->second.value;
    }
  }
  std::map<std::string, double> rate;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  if (!acc::crypto_init()) return 1;
  int n = static_cast<int>(cores());
  benchmark::RegisterBenchmark("logins/raw_argon2id", RawArgon2idProcesses)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("logins/hasher_processes", HasherProcesses)->Iterations(1)->UseManualTime();
  benchmark::RegisterBenchmark("logins/raw_argon2id_threads", RawArgon2idThreads)->Threads(n)->UseRealTime()->MinTime(1.0);
  benchmark::RegisterBenchmark("logins/hasher_threads", HasherThreads)->Threads(n)->UseRealTime()->MinTime(1.0);
  // Twice as many players as cores: while one waits for its session's commit, the
  // hash slot it left is taken by another, as on a busy server.
  benchmark::RegisterBenchmark("logins/http", HttpLogins)->Threads(2 * n)->UseRealTime()->MinTime(1.0);
  // Unless told otherwise: three repetitions, interleaved at random, so a baseline
  // and its contender see the same machine (the ratios are what we keep).
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=3", inter = "--benchmark_enable_random_interleaving=true";
  bool has_reps = false;
  for (int i = 1; i < argc; ++i) has_reps |= std::string_view(argv[i]).starts_with("--benchmark_repetitions");
  if (!has_reps) {
    args.push_back(reps.data());
    args.push_back(inter.data());
  }
  int n_args = static_cast<int>(args.size());
  benchmark::RegisterBenchmark("failed_logins/known_name", FailedLogins)->Arg(1)->Threads(2 * n)->UseRealTime()->MinTime(1.0);
  benchmark::RegisterBenchmark("failed_logins/unknown_name", FailedLogins)->Arg(0)->Threads(2 * n)->UseRealTime()->MinTime(1.0);
  benchmark::RegisterBenchmark("resets/known_name", Resets)->Arg(1)->Threads(4)->UseRealTime()->MinTime(1.0);
  benchmark::RegisterBenchmark("resets/unknown_name", Resets)->Arg(0)->Threads(4)->UseRealTime()->MinTime(1.0);
  benchmark::Initialize(&n_args, args.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const std::string& a, const std::string& b, const char* unit) {
    if (!reporter.rate.count(a) || !reporter.rate.count(b) || reporter.rate[b] == 0) return;
    std::printf("%-44s %10.0f vs %10.0f %s  ratio %.2f\n", what, reporter.rate[a], reporter.rate[b], unit,
                reporter.rate[a] / reporter.rate[b]);
  };
  std::printf("\n");
  ratio("store: group commit / one per transaction", "store_updates/group_commit@64",
        "store_updates/one_per_transaction", "updates/s");
  ratio("http: group commit / one per transaction", "http_updates/group_commit@64",
        "http_updates/one_per_transaction", "updates/s");
  ratio("logins over http / raw argon2id, process per core", "logins/http", "logins/raw_argon2id", "per s");
  ratio("logins over http / our hasher, process per core", "logins/http", "logins/hasher_processes", "per s");
  ratio("hasher, threads / raw argon2id, process per core", "logins/hasher_threads", "logins/raw_argon2id", "per s");
  ratio("libsodium, threads / raw argon2id, process per core", "logins/raw_argon2id_threads", "logins/raw_argon2id",
        "per s");
  ratio("refusals: unknown name / wrong password", "failed_logins/unknown_name", "failed_logins/known_name", "per s");
  for (const char* clients : {"64", "256"})
    ratio((std::string("http updates: group commit / store level, ") + clients + " clients").c_str(),
          std::string("http_updates/group_commit@") + clients, std::string("store_updates/group_commit@") + clients,
          "updates/s");
  ratio("resets: unknown name / known name", "resets/unknown_name", "resets/known_name", "per s");
  g_fixtures.clear();
  g_hasher.reset();
  return 0;
}

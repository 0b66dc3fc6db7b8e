// bench_rooms_load: a load generator (this process) against, in one run, a real ringbound-rooms
// (immediate and with its 33 ms tick), a relay written with Node's ws package
// (baseline_relay.cjs), and our own minimal epoll relay (epoll_relay.cpp) in the same two modes:
// the floor this machine allows.
//
// N simulated players sit in 8-player rooms and each sends its avatar's object state at the
// game's send rate (kSendRate). Every state carries its send time; receivers record the relay
// latency (send -> server -> other player, all on loopback). The server's CPU time (user and
// kernel, from /proc) over exactly the measured window gives the cores it used, so players per
// core = N / cores used. A step counts for the headline figure only while its p99 stays within
// 5 ms (immediate) or 40 ms (tick). A second case opens idle connections and reads the server's
// resident memory to give bytes per idle connection. A third runs ringbound-rooms with the
// tick at 1, 2, 4 and 8 threads and reports the most players each carries within 40 ms.
//
// Every server in the per-core rows runs one thread (Node has one; ringbound-rooms gets
// --threads 1), so "per core" compares like with like.
// Environment:
//   RINGBOUND_BENCH_PLAYERS="1000,2000"   steps of the per-core rows
//   RINGBOUND_BENCH_THREADS="1,2,4,8"     thread counts of the scaling rows ("" skips them)
//   RINGBOUND_BENCH_SCALE_PLAYERS="1500"  players per thread at each scaling step (comma list)
//   RINGBOUND_BENCH_SERVER_CPUS="0-7"     taskset list for the server (run this program itself
//                                         under taskset on other cores)
//   RINGBOUND_BENCH_CLIENT_THREADS=6      load generator threads
//   RINGBOUND_BENCH_CSV=path              one line per load step, for plot_rooms.py
//   RINGBOUND_BENCH_ONLY="node-ws,..."    only these servers
//   RINGBOUND_BENCH_ROOMS_BIN=path        another ringbound-rooms (a build from before a change)
#include "protocol/codec.h"

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef RINGBOUND_ROOMS_BIN
#error "RINGBOUND_ROOMS_BIN must name ringbound-rooms"
#endif

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using namespace ringbound::wire;

constexpr double kSendRate = 10;  // states per second per player: the game's object send rate
constexpr int kRoomSize = 8;
constexpr double kWarmup = 2.0;   // seconds before measuring
constexpr double kWindow = 10.0;  // seconds measured: long enough for a stable p99

int generator_threads() {
  const char* e = std::getenv("RINGBOUND_BENCH_CLIENT_THREADS");
  return e && std::atoi(e) > 0 ? std::atoi(e) : 6;
}

std::string env_or(const char* name, const char* fallback) {
  const char* e = std::getenv(name);
  return e ? e : fallback;
}

// Send and receive stamps come from this same monotonic clock in the same process, so they
// subtract directly and a wall clock change cannot distort a latency.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- servers as child processes --------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int port = 0;
  ~Child() { stop(); }
  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
  bool start(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
    if (auto cpus = env_or("RINGBOUND_BENCH_SERVER_CPUS", ""); !cpus.empty())
      argv.insert(argv.begin(), {"taskset", "-c", cpus});
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (int i = 0; i < 200 && port == 0; ++i) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      auto at = out.find("listening ");
      if (at != std::string::npos && out.find('\n', at) != std::string::npos) port = std::atoi(out.c_str() + at + 10);
    }
    ::close(fds[0]);
    return port > 0;
  }
  struct Cpu {
    double user = 0, sys = 0;
  };
  Cpu cpu_seconds() const {  // user and system, from /proc
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    std::istringstream rest(s.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> f; ++i) {
      if (i == 14) utime = std::atol(f.c_str());
      if (i == 15) stime = std::atol(f.c_str());
    }
    double tck = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return {static_cast<double>(utime) / tck, static_cast<double>(stime) / tck};
  }
  long rss_bytes() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
    return 0;
  }
};

enum class Kind { Ringbound, RingboundTick, NodeWs, Epoll, EpollTick };
constexpr int kKinds = 5;
constexpr double kTickMs = 33;  // the game's frame: the tick rows gather 33 ms per write

bool ringbound(Kind k) { return k == Kind::Ringbound || k == Kind::RingboundTick; }
bool ticked(Kind k) { return k == Kind::RingboundTick || k == Kind::EpollTick; }
double p99_limit(Kind k) { return ticked(k) ? 40.0 : 5.0; }

bool start_server(Kind kind, Child& c, int threads = 1) {
  if (ringbound(kind)) {
    std::string cfg = "/tmp/bench_rooms_load-" + std::to_string(::getpid()) + ".json";
    std::ofstream(cfg) << R"({"max_connections_per_address": 1000000, "max_promised_seats_per_address": 1000000, "rate_burst": 1000, "idle_timeout": 60, "tick_ms": )"
                       << (kind == Kind::RingboundTick ? kTickMs : 0) << "}";
    const char* bin = std::getenv("RINGBOUND_BENCH_ROOMS_BIN");
    return c.start({bin && *bin ? bin : RINGBOUND_ROOMS_BIN, "--port", "0", "--threads", std::to_string(threads), "--config", cfg});
  }
  if (kind == Kind::Epoll || kind == Kind::EpollTick)
    return c.start({RINGBOUND_EPOLL_RELAY, kind == Kind::EpollTick ? std::to_string(kTickMs) : "0"});
  static bool deps = std::system(RINGBOUND_NODE_DEPS " >/dev/null") == 0;
  if (!deps) return false;
  return c.start({"node", RINGBOUND_BASELINE_RELAY}, {"NODE_PATH=" RINGBOUND_NODE_MODULES});
}

// ---- the load ------------------------------------------------------------------------------

// Relay latency histogram: 10 µs buckets up to 200 ms; every thread adds, relaxed.
struct Histogram {
  static constexpr int kBuckets = 20000;
  // Built at full size in place because atomics can be neither copied nor moved; the vector must
  // not be resized.
  std::vector<std::atomic<std::uint64_t>> b = std::vector<std::atomic<std::uint64_t>>(kBuckets);
  // 1,234,000 ns / 10,000 gives bucket 123, which covers 1.23 to 1.24 ms. Clamping puts anything
  // of 200 ms or more in the last bucket, so the tail is counted but its size is lost.
  void add(std::int64_t ns) {
    long i = std::clamp<long>(static_cast<long>(ns / 10000), 0, kBuckets - 1);
    b[static_cast<std::size_t>(i)].fetch_add(1, std::memory_order_relaxed);
  }
  std::uint64_t total() const {
    std::uint64_t n = 0;
    for (const auto& x : b) n += x.load();
    return n;
  }
  // Returns the upper edge of the bucket holding the wanted sample, so it errs high by up to 10
  // µs. With 1000 samples and p = 0.99, want is 990 and the scan stops at the bucket with the
  // 991st sample. An empty histogram gives 200 ms, so check total() first.
  double percentile_ms(double p) const {
    std::uint64_t n = total(), want = static_cast<std::uint64_t>(p * static_cast<double>(n)), seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
      seen += b[static_cast<std::size_t>(i)].load();
      if (seen > want) return (i + 1) * 0.01;
    }
    return kBuckets * 0.01;
  }
};

// State shared by the main thread and the coroutines on the generator threads. It lives on
// run_load's stack, so those threads must be joined before that function returns.
struct Shared {
  Histogram latency;
  std::atomic<bool> recording{false};
  // Checked by writers between sends. Readers do not look at it; they end when their socket fails.
  std::atomic<bool> stop{false};
  // Counts players that finished setup, whereas failed counts rooms, since room_setup gives up at
  // its first error.
  std::atomic<int> ready{0};
  std::atomic<int> failed{0};
  std::atomic<std::uint64_t> sent{0};
};

using Ws = websocket::stream<beast::tcp_stream>;

// Connects and performs the WebSocket handshake. Errors surface as exceptions, which the callers'
// coroutines catch.
awaitable<void> dial(Ws& ws, int port, const std::string& path) {
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  co_await beast::get_lowest_layer(ws).async_connect(ep, use_awaitable);
  // Without this, Nagle's algorithm could hold back small frames and add its delay to the measured
  // latency.
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
  co_await ws.async_handshake("127.0.0.1", path, use_awaitable);
  ws.binary(true);
}

// Beast allows one outstanding write per stream, so await this before sending again. The buffer is
// taken by reference; a temporary from seal() lives until the caller's co_await expression
// completes.
awaitable<void> send(Ws& ws, const Buffer& b) { co_await ws.async_write(asio::buffer(*b), use_awaitable); }

// Reads frames until a message of type `want` arrives; returns a copy of it.
// (Separate arguments, not a braced list: GCC 12 cannot keep an initializer_list in a coroutine.)
awaitable<Buffer> expect(Ws& ws, beast::flat_buffer& buf, Body w1, Body w2 = Body::NONE, Body w3 = Body::NONE) {
  const std::array<Body, 3> want = {w1, w2, w3};
  for (;;) {
    co_await ws.async_read(buf, use_awaitable);
    auto d = buf.cdata();
    Buffer found;
    decode_frame({static_cast<const std::uint8_t*>(d.data()), d.size()}, 1 << 20,
                 [&](const Envelope& e, std::span<const std::uint8_t> raw) {
                   // A frame can carry several messages; the first match is kept and the rest are
                   // passed over.
                   if (found) return;
                   for (Body w : want)
                     if (e.body_type() == w) found = std::make_shared<const std::vector<std::uint8_t>>(raw.begin(), raw.end());
                 });
    // The match was copied because raw points into this buffer. Emptying it also discards the
    // frame's other messages, so the next read starts on a fresh frame.
    buf.consume(buf.size());
    if (found) co_return found;
  }
}

// One simulated client. Its stream runs on its own strand, so the reader and writer coroutines can
// be active together without two generator threads touching the stream at once.
struct Player {
  explicit Player(asio::io_context& io) : strand(asio::make_strand(io)), ws(strand) {}
  // Must be declared before ws, which is constructed from it.
  asio::strand<asio::io_context::executor_type> strand;
  Ws ws;
  beast::flat_buffer buf;
  // Filled in by enter_ringbound; Node players skip that step and send 0.
  int view_id = 0;
};

// The game's path: master (create or join random) then the game server with the ticket.
awaitable<void> enter_ringbound(Player& p, int port, const std::string& version, bool create) {
  flatbuffers::FlatBufferBuilder fbb;
  // Declared outside the block because the room name and ticket are read from these bytes after
  // the master connection is gone.
  Buffer assigned;
  {
    Ws master(p.strand);
    co_await dial(master, port, "/master");
    auto v = fbb.CreateString(version);
    co_await send(master, seal(fbb, CreateHello(fbb, v, 0, 0)));
    co_await expect(master, p.buf, Body::Welcome);
    // A failed create or join is simply requested again until a RoomAssigned arrives.
    while (!assigned) {
      if (create) co_await send(master, seal(fbb, CreateCreateRoom(fbb, 0, CreateRoomOptions(fbb))));
      else co_await send(master, seal(fbb, CreateJoinRandom(fbb)));
      Buffer r = co_await expect(master, p.buf, Body::RoomAssigned, Body::JoinRandomFailed, Body::CreateRoomFailed);
      if (open(r).body_type() == Body::RoomAssigned) assigned = r;
    }
    co_await master.async_close(websocket::close_code::normal, use_awaitable);
  }
  // Points into assigned's bytes rather than owning anything, so assigned must stay alive while a
  // is used.
  const auto* a = open(assigned).body_as_RoomAssigned();
  co_await dial(p.ws, port, "/game");
  auto v = fbb.CreateString(version);
  co_await send(p.ws, seal(fbb, CreateHello(fbb, v, 0, 0)));
  co_await expect(p.ws, p.buf, Body::Welcome);
  // FlatBuffers cannot nest builds, so strings are finished before the table that refers to them
  // is started.
  auto rn = fbb.CreateString(a->room()->str());
  auto tk = fbb.CreateString(a->ticket()->str());
  co_await send(p.ws, seal(fbb, CreateJoinRoom(fbb, rn, tk, 0)));
  co_await expect(p.ws, p.buf, Body::Joined);
  auto prefab = fbb.CreateString("Player");
  co_await send(p.ws, seal(fbb, CreateInstantiate(fbb, prefab, 0, 0, 0, 0, false, 1)));
  for (;;) {
    Buffer b = co_await expect(p.ws, p.buf, Body::Instantiated);
    const auto* in = open(b).body_as_Instantiated();
    // Accepts the reply carrying request number 1, as sent above, with a non-zero owner. Other
    // Instantiated messages are read and skipped, since a wrong view id would go into every state
    // this player sends.
    if (in->request() == 1 && in->object()->owner() != 0) {
      p.view_id = in->object()->view_id();
      break;
    }
  }
}

// Drains the socket until it fails, which is the normal end once the server is killed; hence the
// empty catch.
awaitable<void> reader(Player& p, Shared& sh) {
  try {
    for (;;) {
      co_await p.ws.async_read(p.buf, use_awaitable);
      auto d = p.buf.cdata();
      // Taken once per frame, straight after the read, so time spent decoding the first messages
      // is not charged to the later ones.
      std::int64_t t = now_ns();
      // The generator trusts the server under test: it walks the size prefixes and reads the
      // stamp without verifying, so its own cost stays small next to the server's.
      const auto* bytes = static_cast<const std::uint8_t*>(d.data());
      std::size_t at = 0;
      // Outside the window the frame is not walked, but it is still consumed below, so unread data
      // does not back up into the server.
      while (sh.recording && at + 4 <= d.size()) {
        std::uint32_t len;
        // Copied with memcpy because a prefix after the first may sit at an unaligned address.
        std::memcpy(&len, bytes + at, 4);
        if (at + 4 + len > d.size()) break;
        // FlatBuffers reads 8-byte values directly and needs them aligned. From an aligned start,
        // a message with len 60 puts the next at offset 64 and the fast path holds; len 61 puts it
        // at 65, and decode_frame handles that one message instead.
        if (reinterpret_cast<std::uintptr_t>(bytes + at) % 8 == 0) {
          const Envelope* e = GetSizePrefixedEnvelope(bytes + at);
          const auto* st = e->body_as_ObjectState();
          if (st && st->stream() && st->stream()->size() > 0) sh.latency.add(t - st->stream()->Get(0)->i());
        } else {
          decode_frame({bytes + at, 4 + len}, 1 << 20, [&](const Envelope& e, std::span<const std::uint8_t>) {
            const auto* st = e.body_as_ObjectState();
            if (st && st->stream() && st->stream()->size() > 0) sh.latency.add(t - st->stream()->Get(0)->i());
          });
        }
        at += 4 + len;
      }
      p.buf.consume(p.buf.size());
    }
  } catch (const std::exception&) {
  }
}

awaitable<void> writer(Player& p, Shared& sh, double phase) {
  asio::steady_timer timer(p.strand);
  flatbuffers::FlatBufferBuilder fbb(256);
  auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / kSendRate));
  auto next = std::chrono::steady_clock::now() +
              std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(phase / kSendRate));
  float x = 0;
  try {
    while (!sh.stop) {
      timer.expires_at(next);
      co_await timer.async_wait(use_awaitable);
      next += period;
      x += 1;
      // What an avatar's state carries: position, rotation, the attack flag; the stamp rides
      // in the stream slot the bots use for player_hp and player_score.
      std::vector<Offset<Value>> stream = {make_int(fbb, now_ns()), make_int(fbb, 0)};
      auto sv = fbb.CreateVector(stream);
      Vec3 pos(x, -x, 0);
      Quat rot(0, 0, 0.3826834f, 0.9238795f);
      co_await send(p.ws, seal(fbb, CreateObjectState(fbb, p.view_id, &pos, &rot, sv, 0)));
      sh.sent.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (const std::exception&) {
  }
}

awaitable<void> room_setup(std::vector<std::unique_ptr<Player>>& players, int room, Kind kind, int port, Shared& sh) {
  std::mt19937 rng(static_cast<unsigned>(room));
  for (int i = 0; i < kRoomSize; ++i) {
    Player& p = *players[static_cast<std::size_t>(room * kRoomSize + i)];
    try {
      if (ringbound(kind)) co_await enter_ringbound(p, port, "bench-" + std::to_string(room), i == 0);
      else co_await dial(p.ws, port, "/room/" + std::to_string(room));
      sh.ready++;
    } catch (const std::exception& e) {
      if (sh.failed++ == 0) std::fprintf(stderr, "player setup failed: %s\n", e.what());
      co_return;
    }
  }
  for (int i = 0; i < kRoomSize; ++i) {
    Player& p = *players[static_cast<std::size_t>(room * kRoomSize + i)];
    asio::co_spawn(p.strand, reader(p, sh), asio::detached);
    asio::co_spawn(p.strand, writer(p, sh, std::uniform_real_distribution<double>(0, 1)(rng)), asio::detached);
  }
}

// One counter from the server's /metrics (ringbound-rooms and the epoll relay).
double scrape(int port, const std::string& metric) {
  try {
    asio::io_context io;
    tcp::socket sock(io);
    sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    std::string req = "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    asio::write(sock, asio::buffer(req));
    std::string body;
    beast::error_code ec;
    char buf[4096];
    // Connection: close makes the server end the stream, so the loop runs until a read reports an
    // error with no bytes.
    for (std::size_t n; (n = sock.read_some(asio::buffer(buf), ec)) > 0 || !ec;) body.append(buf, n);
    // The leading newline and trailing space force a whole-name match at the start of a line,
    // which skips longer names and "# TYPE" lines. The + 2 below accounts for those two
    // characters.
    auto at = body.find("\n" + metric + " ");
    return at == std::string::npos ? 0 : std::atof(body.c_str() + at + metric.size() + 2);
  } catch (const std::exception&) {
    return 0;
  }
}

struct Result {
  double messages_per_write = 0;  // relayed messages per write (servers with counters)
  double p50 = 0, p99 = 0, cores = 0, players_per_core = 0;
  double user_us = 0, sys_us = 0;  // server CPU per delivered message
  double generator_cores = 0;      // this process over the window: near its cores means it is the limit
  std::uint64_t samples = 0;
  bool ok = false;
};

Result run_load(Kind kind, int players_wanted, int server_threads = 1) {
  Result r;
  Child server;
  if (!start_server(kind, server, server_threads)) return r;
  int rooms = std::max(1, players_wanted / kRoomSize);
  const int kGeneratorThreads = generator_threads();
  // One event loop per generator thread, each room's players on one of them: a context shared by
  // every thread would serialise them on its queue's lock and add latency of its own.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  for (int i = 0; i < kGeneratorThreads; ++i) ios.push_back(std::make_unique<asio::io_context>(1));
  Shared sh;
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < rooms * kRoomSize; ++i)
    players.push_back(std::make_unique<Player>(*ios[static_cast<std::size_t>(i / kRoomSize % kGeneratorThreads)]));
  for (int room = 0; room < rooms; ++room)
    asio::co_spawn(*ios[static_cast<std::size_t>(room % kGeneratorThreads)], room_setup(players, room, kind, server.port, sh),
                   asio::detached);
  std::vector<std::thread> threads;
  for (auto& io : ios) threads.emplace_back([&io] { io->run(); });

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (sh.ready + sh.failed * kRoomSize < rooms * kRoomSize && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (sh.failed == 0 && sh.ready == rooms * kRoomSize) {
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmup));
    // The counters are read before the window opens and after it closes, so the scrapes'
    // own cost stays outside the CPU time measured.
    bool counters = kind != Kind::NodeWs;
    std::string out_name = ringbound(kind) ? "ringbound_rooms_messages_out_total" : "messages_out";
    std::string writes_name = ringbound(kind) ? "ringbound_rooms_writes_total" : "writes";
    double out0 = counters ? scrape(server.port, out_name) : 0;
    double writes0 = counters ? scrape(server.port, writes_name) : 0;
    auto cpu0 = server.cpu_seconds();
    Child self;
    self.pid = ::getpid();
    auto gen0 = self.cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    sh.recording = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(kWindow));
    sh.recording = false;
    auto cpu1 = server.cpu_seconds();
    auto gen1 = self.cpu_seconds();
    self.pid = -1;  // not ours to stop
    double window = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (counters) {
      double writes = scrape(server.port, writes_name) - writes0;
      if (writes > 0) r.messages_per_write = (scrape(server.port, out_name) - out0) / writes;
    }
    r.samples = sh.latency.total();
    r.p50 = sh.latency.percentile_ms(0.50);
    r.p99 = sh.latency.percentile_ms(0.99);
    double user = cpu1.user - cpu0.user, sys = cpu1.sys - cpu0.sys;
    r.cores = (user + sys) / window;
    r.players_per_core = r.cores > 0 ? players_wanted / r.cores : 0;
    r.generator_cores = (gen1.user + gen1.sys - gen0.user - gen0.sys) / window;
    if (r.samples) {
      r.user_us = user * 1e6 / static_cast<double>(r.samples);
      r.sys_us = sys * 1e6 / static_cast<double>(r.samples);
    }
    r.ok = r.samples > 0;
  }
  sh.stop = true;
  server.stop();  // every socket ends; the coroutines finish and the threads return
  for (auto& t : threads) t.join();
  return r;
}

long idle_bytes_per_connection(Kind kind, int connections) {
  Child server;
  if (!start_server(kind, server)) return -1;
  asio::io_context io(2);
  std::vector<std::unique_ptr<Player>> players;
  std::atomic<int> ready{0};
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long before = server.rss_bytes();
  for (int i = 0; i < connections; ++i) {
    players.push_back(std::make_unique<Player>(io));
    asio::co_spawn(players.back()->strand,
                   [&, p = players.back().get()]() -> awaitable<void> {
                     try {
                       co_await dial(p->ws, server.port, ringbound(kind) ? "/master" : "/room/idle");
                       if (ringbound(kind)) {
                         flatbuffers::FlatBufferBuilder fbb;
                         auto v = fbb.CreateString("idle");
                         co_await send(p->ws, seal(fbb, CreateHello(fbb, v, 0, 0)));
                         co_await expect(p->ws, p->buf, Body::Welcome);
                       }
                       ready++;
                       co_await p->ws.async_read(p->buf, use_awaitable);  // idle until the end
                     } catch (const std::exception&) {
                     }
                   },
                   asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ready < connections && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long after = server.rss_bytes();
  server.stop();
  for (auto& t : threads) t.join();
  return ready == connections ? (after - before) / connections : -1;
}

const char* name(Kind k) {
  switch (k) {
    case Kind::Ringbound: return "ringbound-immediate";
    case Kind::RingboundTick: return "ringbound-tick33";
    case Kind::NodeWs: return "node-ws";
    case Kind::Epoll: return "epoll-immediate";
    case Kind::EpollTick: return "epoll-tick33";
  }
  return "?";
}

struct Summary {
  std::map<std::pair<int, int>, Result> load;  // (kind, players) -> result
  std::map<std::pair<int, int>, Result> scale;  // (threads, players) -> ringbound tick result
  std::map<int, long> idle;
};
// Global because benchmark functions return nothing: they store results here and main prints them
// after the run.
Summary summary;

void csv_line(const char* server, int threads, int players, const Result& r) {
  auto path = env_or("RINGBOUND_BENCH_CSV", "");
  if (path.empty()) return;
  bool fresh = !std::ifstream(path).good();
  std::ofstream out(path, std::ios::app);
  if (fresh) out << "server,threads,players,p50_ms,p99_ms,cores,user_us,sys_us,messages_per_write,players_per_core,generator_cores\n";
  out << server << ',' << threads << ',' << players << ',' << r.p50 << ',' << r.p99 << ',' << r.cores << ','
      << r.user_us << ',' << r.sys_us << ',' << r.messages_per_write << ',' << r.players_per_core << ','
      << r.generator_cores << '\n';
}

void counters(benchmark::State& state, int n, const Result& r) {
  state.counters["players"] = n;
  state.counters["p50_ms"] = r.p50;
  state.counters["p99_ms"] = r.p99;
  state.counters["server_cores"] = r.cores;
  state.counters["players_per_core"] = r.players_per_core;
  state.counters["delivered_per_s"] = static_cast<double>(r.samples) / kWindow;
  if (r.messages_per_write > 0) state.counters["messages_per_write"] = r.messages_per_write;
  // Server CPU per message delivered to one player, user and kernel: the cost that sets
  // players per core.
  state.counters["user_us_per_delivery"] = r.user_us;
  state.counters["sys_us_per_delivery"] = r.sys_us;
  state.counters["generator_cores"] = r.generator_cores;
}

void BM_RelayLoad(benchmark::State& state, Kind kind) {
  int n = static_cast<int>(state.range(0));
  Result r;
  for (auto _ : state) r = run_load(kind, n);
  if (!r.ok) {
    state.SkipWithError("the load did not run (server start or setup failed)");
    return;
  }
  summary.load[{static_cast<int>(kind), n}] = r;
  csv_line(name(kind), 1, n, r);
  counters(state, n, r);
}

void BM_Scale(benchmark::State& state) {
  int threads = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  Result r;
  for (auto _ : state) r = run_load(Kind::RingboundTick, n, threads);
  if (!r.ok) {
    state.SkipWithError("the load did not run (server start or setup failed)");
    return;
  }
  summary.scale[{threads, n}] = r;
  csv_line("ringbound-tick33-scale", threads, n, r);
  counters(state, n, r);
}

void BM_IdleMemory(benchmark::State& state, Kind kind) {
  long b = 0;
  for (auto _ : state) b = idle_bytes_per_connection(kind, static_cast<int>(state.range(0)));
  if (b < 0) {
    state.SkipWithError("idle connections could not be opened");
    return;
  }
  summary.idle[static_cast<int>(kind)] = b;
  state.counters["bytes_per_idle_connection"] = static_cast<double>(b);
}

std::vector<long> list(const char* env, const char* fallback) {
  std::vector<long> out;
  std::stringstream in(env_or(env, fallback));
  std::string item;
  while (std::getline(in, item, ','))
    if (long n = std::atol(item.c_str()); n > 0) out.push_back(n);
  return out;
}

bool wanted(Kind k) {
  auto only = env_or("RINGBOUND_BENCH_ONLY", "");
  if (only.empty()) return true;
  return ("," + only + ",").find(std::string(",") + name(k) + ",") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  for (Kind k : {Kind::Ringbound, Kind::RingboundTick, Kind::NodeWs, Kind::Epoll, Kind::EpollTick}) {
    if (!wanted(k)) continue;
    auto* b = benchmark::RegisterBenchmark((std::string("relay_load/") + name(k)).c_str(), BM_RelayLoad, k);
    for (long n : list("RINGBOUND_BENCH_PLAYERS", "500,1000,1500,2000,3000")) b->Arg(n);
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (k == Kind::RingboundTick || k == Kind::EpollTick) continue;  // same memory as the immediate row
    benchmark::RegisterBenchmark((std::string("idle_memory/") + name(k)).c_str(), BM_IdleMemory, k)
        ->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  for (long t : list("RINGBOUND_BENCH_THREADS", "1,2,4,8")) {
    auto* b = benchmark::RegisterBenchmark(("scale/ringbound-tick33/threads:" + std::to_string(t)).c_str(), BM_Scale);
    for (long per : list("RINGBOUND_BENCH_SCALE_PLAYERS", "1500")) b->Args({t, per * t});
    b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\nroom relay, %d-player rooms at %.0f states/s per player, one server thread each, %.0f s windows:\n",
              kRoomSize, kSendRate, kWindow);
  double best[kKinds] = {};
  double node_at_tick_limit = 0;
  for (const auto& [key, r] : summary.load) {
    Kind k = static_cast<Kind>(key.first);
    bool counted = r.p99 <= p99_limit(k);
    std::printf("  %-20s %6d players  p50 %6.2f ms  p99 %6.2f ms  cores %5.2f  us/delivery %5.2f user %5.2f kernel  %5.2f msg/write  players/core %6.0f%s\n",
                name(k), key.second, r.p50, r.p99, r.cores, r.user_us, r.sys_us, r.messages_per_write,
                r.players_per_core, counted ? "" : "  (p99 over the limit: not counted)");
    if (counted) best[key.first] = std::max(best[key.first], r.players_per_core);
    // Node's relay has no tick: the tick's goal compares with it at the tick's own limit.
    if (k == Kind::NodeWs && r.p99 <= p99_limit(Kind::RingboundTick)) node_at_tick_limit = std::max(node_at_tick_limit, r.players_per_core);
  }
  std::printf("players per core (immediate at p99 <= 5 ms, tick at p99 <= 40 ms):\n");
  for (int k = 0; k < kKinds; ++k)
    if (wanted(static_cast<Kind>(k))) std::printf("  %-20s %6.0f\n", name(static_cast<Kind>(k)), best[k]);
  auto ratio = [&](int a, int b) { return best[b] > 0 ? best[a] / best[b] : 0.0; };
  std::printf("node-ws at p99 <= %.0f ms: %.0f\n", p99_limit(Kind::RingboundTick), node_at_tick_limit);
  std::printf("ringbound/epoll immediate %.2f (goal >= 0.90), tick %.2f (goal >= 0.90); ringbound tick / node at the same p99 %.2f (goal >= 3)\n",
              ratio(0, 3), ratio(1, 4), node_at_tick_limit > 0 ? best[1] / node_at_tick_limit : 0.0);
  if (!summary.scale.empty()) {
    std::printf("players per host with the tick (most players within p99 <= 40 ms):\n");
    std::map<int, int> most;
    for (const auto& [key, r] : summary.scale) {
      std::printf("  threads %2d  %6d players  p99 %6.2f ms  cores %5.2f  load generator cores %5.2f%s\n", key.first,
                  key.second, r.p99, r.cores, r.generator_cores, r.p99 <= 40 ? "" : "  (over 40 ms)");
      if (r.p99 <= 40) most[key.first] = std::max(most[key.first], key.second);
    }
    int one = most.count(1) ? most[1] : 0;
    for (const auto& [t, n] : most)
      std::printf("  threads %2d: %6d players%s\n", t, n,
                  one > 0 ? (" (" + std::to_string(static_cast<int>(100.0 * n / (one * t))) + " % of linear)").c_str() : "");
  }
  for (const auto& [k, b] : summary.idle)
    std::printf("memory per idle connection: %-20s %ld bytes%s\n", name(static_cast<Kind>(k)), b,
                k == 0 ? " (goal <= 4096)" : "");
  return 0;
}

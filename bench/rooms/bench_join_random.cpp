// Join random against a room table of many rooms: the full rooms, the closed ones and those of
// other versions must not make it slower. Each run holds N full rooms of the player's version, N
// rooms of another version, and one room with a free seat, the newest of all.
#include "directory.h"
#include "room_table.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>

namespace {

using namespace ringbound::rooms;

void BM_JoinRandom(benchmark::State& state) {
  boost::asio::io_context io;
  Metrics metrics;
  RoomTable table(io, metrics);
  auto directory = make_local_directory(table, "ws://127.0.0.1:1/game");
  auto hold = std::chrono::steady_clock::now() + std::chrono::hours(1);
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) {
    for (const char* version : {"1.0", "0.9"}) {
      RoomInfo info{std::string(version) + "-" + std::to_string(i), version, 0, 2, true, true, true};
      auto room = table.get(info, true);
      room->seats().reserve("a" + info.name, hold);
      room->seats().reserve("b" + info.name, hold);
    }
  }
  table.get(RoomInfo{"open", "1.0", 0, 2, true, true, true}, true);
  for (auto _ : state) {
    std::optional<Assignment> got;
    directory->join_random("1.0", 0, std::chrono::milliseconds(15000), [&](std::optional<Assignment> a) { got = a; });
    if (!got || got->room.name != "open") state.SkipWithError("join random missed the open room");
    table.find("open")->seats().cancel(got->ticket_id);
  }
}
BENCHMARK(BM_JoinRandom)->Arg(10)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();

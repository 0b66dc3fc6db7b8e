// One simulated frame of a full room, headless, on one core: eight player avatars with 18 heroes
// each, the offline bot cap of bots with full armies too, 200 boxes, and every gun firing. The
// armies face each other across the arena's centre, so bullets meet bullets, heroes and boxes.
// Nobody dies (health is out of reach) and the box refill runs, so the room stays full however
// long the benchmark runs. The figure is printed as a share of the game's 33 ms frame at 30 fps.
//
// Variants split the frame: with the guns silent (the formation, movement and physics upkeep of
// the armies alone), and the bullet ray test of Control_Amm by itself.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "game/data/scr_game_data.h"
#include "game/match/ai_control.h"
#include "game/match/control_amm.h"
#include "game/match/control_map.h"
#include "game/match/hero_control.h"
#include "game/match/player_control.h"
#include "platform/net/network.h"
#include "platform/physics2d/physics2d.h"

using namespace rb;

namespace {

constexpr float kDt = 1.0f / 30;
constexpr int kPlayers = 8;
constexpr int kHeroes = 18;

struct Room {
  World w;
  World::Scope scope{w};
  std::vector<Player_Control*> players;
  std::vector<AI_Control*> bots;
  Control_Amm* stopper = nullptr;
  bool guns = true;

  static WorldOptions options() {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = 99;
    return o;
  }

  explicit Room(bool guns_on, int bot_count = 8) : w(options()), guns(guns_on) {
    net::Network& net = net::Network::of(w);
    net.set_offline_mode(true);
    net.create_room("room");
    w.create_object("AmmMap")->tag = "AmmMap";
    stopper = w.create_object("ControlAmm")->add_component<Control_Amm>();
    stopper->layer = {"Obstacle"};
    auto* map = w.create_object("ControlMap")->add_component<Control_Map>();
    map->maxAI_Offline = 8;
    Scr_GameData* data = Scr_GameData::In(w);
    const int kinds = int(data->hero_data.size());
    auto army = [&](GameObject& owner, int first_kind) {
      const int id = owner.get_component<net::NetworkView>()->view_id();
      for (int k = 0; k < kHeroes; ++k) {
        const std::string path = "Hero/" + data->hero_data[size_t((first_kind + k) % kinds)].objHero.name();
        GameObject* h = net.instantiate(path, Vec3(500, 500, 0), Quat(1, 0, 0, 0), 0, net::Values::array({id}));
        h->get_component<Hero_Control>()->hero_hp = 1e12f;
      }
    };
    for (int i = 0; i < kPlayers; ++i) {
      const float a = float(i) * 6.2831853f / kPlayers;
      GameObject* o = net.instantiate("Player", Vec3(30 * std::cos(a), 30 * std::sin(a), 0), Quat(1, 0, 0, 0));
      auto* p = o->get_component<Player_Control>();
      p->player_hp = p->player_hpmax = 1e12f;
      players.push_back(p);
      army(*o, i);
    }
    for (int i = 0; i < bot_count; ++i) {
      const float a = (float(i) + 0.5f) * 6.2831853f / 8;
      GameObject* o = net.instantiate_room_object("AI001", Vec3(45 * std::cos(a), 45 * std::sin(a), 0), Quat(1, 0, 0, 0),
                                                  0, net::Values::array({"gust" + std::to_string(100 + i)}));
      auto* b = o->get_component<AI_Control>();
      b->player_hp = 1e12f;
      b->player_speed = 0;  // they hold their places in the ring
      bots.push_back(b);
      army(*o, i + 3);
    }
    // The players aim at the centre and, with the guns on, hold fire.
    w.input().set_key("Space", guns);
    for (int i = 0; i < 20; ++i) step();  // everything started, armies out of the centre
    for (auto* p : players) {
      const Vec3 at = p->transform().position();
      p->angel_move = angle_deg(-Vec2(at.x, at.y));
    }
    for (int i = 0; i < 200 && w.find_all_with_tag("Box").size() < 200; ++i) {
      Random& r = w.random();
      w.instantiate("Box", Vec3(float(r.range(-60, 60)), float(r.range(-60, 60)), 0), Quat(1, 0, 0, 0));
    }
    for (int i = 0; i < 90; ++i) step();  // three seconds: the bullet stream is at its steady state
  }
  void step() {
    for (auto* b : bots) {
      b->lock_tranform = guns ? &players[size_t(&b - &bots[0]) % players.size()]->game_object() : nullptr;
      b->move_tranform = b->transform().position();
    }
    w.step(kDt);
  }
};

void report(benchmark::State& state, Room& room) {
  state.counters["bullets"] = double(room.w.find_all_with_tag("Amm").size());
  state.counters["boxes"] = double(room.w.find_all_with_tag("Box").size());
  state.counters["heroes"] = double(room.w.find_components("Hero_Control").size());
  state.counters["contacts"] = double(Physics2D::of(room.w).contacts_last_step());
}

void BM_FullRoomFrame(benchmark::State& state) {
  Room room(true);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_FullRoomFrame)->Unit(benchmark::kMicrosecond);

// The reading where the players fill the cap themselves: eight armies and no bots.
void BM_PlayersOnlyFrame(benchmark::State& state) {
  Room room(true, 0);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_PlayersOnlyFrame)->Unit(benchmark::kMicrosecond);

void BM_FullRoomFrameGunsSilent(benchmark::State& state) {
  Room room(false);
  for (auto _ : state) room.step();
  report(state, room);
}
BENCHMARK(BM_FullRoomFrameGunsSilent)->Unit(benchmark::kMicrosecond);

void BM_BulletRayTest(benchmark::State& state) {
  Room room(true);
  // Bullets frozen in flight: the ray test alone, over a full frame's bullets.
  room.stopper->set_enabled(false);
  for (auto _ : state) {
    room.stopper->set_enabled(true);
    room.stopper->update();
    room.stopper->set_enabled(false);
  }
  report(state, room);
}
BENCHMARK(BM_BulletRayTest)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration so main() can print the shares of a frame.
class Keep : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> us;
  void ReportRuns(const std::vector<Run>& runs) override {
    // One figure per benchmark: the median when repeated, else the single run.
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !us.count(r.run_name.function_name))
        us[r.run_name.function_name] = r.GetAdjustedRealTime();
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        us[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Keep keep;
  benchmark::RunSpecifiedBenchmarks(&keep);
  const double frame_us = 1e6 / 30;
  for (auto& [name, us] : keep.us)
    std::printf("%-32s %9.1f us = %6.3f%% of a 33 ms frame (goal for the full frame: 250 us, 0.75%%)\n", name.c_str(), us,
                100.0 * us / frame_us);
  benchmark::Shutdown();
  return 0;
}

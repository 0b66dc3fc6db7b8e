// The match interface's share of a frame, headless on one core: the interface scene with the
// fullest hero bar (test mode: every kind, 18 buttons cooling down), a local avatar with 18
// heroes, seven bots for the scoreboard, the joysticks, the minimap camera. A frame here is the
// interface's own work (readouts, cooldowns, hotkey checks, layout, pointer routing, scoreboard)
// plus the drawing of the widgets into the null renderer, and the avatar and bots that feed it.
// The figure is printed as a share of the game's 33 ms frame at 30 fps.
//
// Variants: the UI service's layout pass alone, and the hero bar's recruit path (a click that
// is refused, the common case while cooling down).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "game/match/ai_control.h"
#include "game/match/player_control.h"
#include "game/ui/btn_hero.h"
#include "game/ui/ui_hero.h"
#include "platform/net/network.h"
#include "platform/ui/ui_service.h"

using namespace rb;

namespace {

constexpr float kDt = 1.0f / 30;

struct Screen {
  World w;
  World::Scope scope{w};
  Player_Control* me = nullptr;

  static WorldOptions options() {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = 3;
    return o;
  }
  Screen() : w(options()) {
    w.store().set_int("test", 1);
    UiService::of(w);
    net::Network& net = net::Network::of(w);
    net.set_offline_mode(true);
    net.create_room("bench");
    w.load_scene("room_game_ui");
    w.step(kDt);
    w.step(kDt);
    GameObject* o = net.instantiate("Player", Vec3(0), Quat(1, 0, 0, 0));
    me = o->get_component<Player_Control>();
    w.step(kDt);
    me->player_box = 1 << 30;
    me->player_hp = me->player_hpmax = 1e9f;
    UI_Hero* bar = UI_Hero::In();
    for (int i = 0; i < 18; ++i) {
      for (BtnHero* b : bar->buttons()) b->time = 0;
      bar->CreHero(i);
    }
    for (int i = 0; i < 7; ++i)
      net.instantiate_room_object("AI001", Vec3(30.f * float(i) - 90, 60, 0), Quat(1, 0, 0, 0), 0,
                                  net::Values::array({"bot" + std::to_string(i)}));
    w.step(kDt);
  }
};

void BM_InterfaceFrame(benchmark::State& state) {
  Screen s;
  for (auto _ : state) {
    UI_Hero* bar = UI_Hero::In();
    for (BtnHero* b : bar->buttons()) b->time = 1e9f;  // every overlay showing, every button live
    s.w.step(kDt);
  }
}
BENCHMARK(BM_InterfaceFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The same world with the interface's canvas switched off: what the avatar, bots and drawing of
// the arena cost without it. The interface's own share is the difference.
void BM_WithoutInterface(benchmark::State& state) {
  Screen s;
  s.w.find("GameCanvas")->set_active(false);
  for (auto _ : state) s.w.step(kDt);
}
BENCHMARK(BM_WithoutInterface)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_UiLayout(benchmark::State& state) {
  Screen s;
  UiService& ui = UiService::of(s.w);
  for (auto _ : state) ui.layout();
}
BENCHMARK(BM_UiLayout)->Unit(benchmark::kMicrosecond);

void BM_RefusedRecruit(benchmark::State& state) {
  Screen s;
  UI_Hero* bar = UI_Hero::In();
  for (BtnHero* b : bar->buttons()) b->time = 1e9f;
  for (auto _ : state) bar->CreHero(17);
}
BENCHMARK(BM_RefusedRecruit)->Unit(benchmark::kNanosecond);

// Prints the share of a 30 fps frame beside Google Benchmark's own table.
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Single runs, or the median of repetitions (not their spread).
      if (r.iterations == 0 || (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median")) continue;
      const double us = r.GetAdjustedRealTime();  // in the benchmark's unit: microseconds
      if (r.run_name.function_name == "BM_InterfaceFrame") with_ = us;
      if (r.run_name.function_name == "BM_WithoutInterface") without_ = us;
    }
    if (with_ > 0 && without_ > 0 && !printed_) {
      printed_ = true;
      std::printf("frame with the interface %.1f us, without %.1f us: the interface costs %.1f us = %.2f%% of the "
                  "33.3 ms frame at 30 fps\n",
                  with_, without_, with_ - without_, (with_ - without_) / 33333.3 * 100);
    }
  }

 private:
  double with_ = 0, without_ = 0;
  bool printed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ShareReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  return 0;
}

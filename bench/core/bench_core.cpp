// Engine costs that every match frame pays: dispatching updates to many components and running
// the delayed calls they schedule. The baseline is a plain loop of virtual calls over the same
// objects, so the ratio shows what the engine's frame adds on top of the game's own work.
#include <benchmark/benchmark.h>

#include "platform/core/world.h"

using namespace rb;

namespace {

class Ticker : public Component {
 public:
  static void declare(Declare<Ticker>& d) { d.method("Tick", &Ticker::Tick); }
  int n = 0;
  void update() override { ++n; }
  void Tick() { ++n; }
};
RB_COMPONENT(Ticker)

WorldOptions options() {
  WorldOptions o;
  o.content = std::make_shared<Content>(BENCH_CONTENT_DIR);
  return o;
}

void BM_UpdateDispatch(benchmark::State& state) {
  World w(options());
  for (int i = 0; i < state.range(0); ++i) w.create_object("t")->add_component<Ticker>();
  w.step(1 / 30.f);
  for (auto _ : state) w.step(1 / 30.f);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UpdateDispatch)->Arg(10000);

void BM_BaselineVirtualLoop(benchmark::State& state) {
  World w(options());
  std::vector<Component*> comps;
  for (int i = 0; i < state.range(0); ++i) comps.push_back(w.create_object("t")->add_component<Ticker>());
  for (auto _ : state) {
    for (Component* c : comps) c->update();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineVirtualLoop)->Arg(10000);

// Every hero of a full room has a repeating call; one frame runs the due ones.
void BM_RepeatingCalls(benchmark::State& state) {
  World w(options());
  for (int i = 0; i < state.range(0); ++i) {
    auto* t = w.create_object("t")->add_component<Ticker>();
    t->set_enabled(false);  // measure the scheduler, not the updates
    t->invoke_repeating("Tick", float(i % 30) / 30.f, 1.0f);
  }
  for (auto _ : state) w.step(1 / 30.f);
  state.SetItemsProcessed(state.iterations() * state.range(0) / 30);
}
BENCHMARK(BM_RepeatingCalls)->Arg(2000)->Arg(20000);

void BM_ScheduleAndCancel(benchmark::State& state) {
  World w(options());
  auto* t = w.create_object("t")->add_component<Ticker>();
  for (auto _ : state) {
    t->invoke("Tick", 0.5f);
    t->cancel_invoke("Tick");
  }
}
BENCHMARK(BM_ScheduleAndCancel);

}  // namespace

BENCHMARK_MAIN();

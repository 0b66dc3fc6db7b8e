// One frame of the dice board with three dice in flight.
//
//   headless/thrown        physics and turn logic of the real scene, nothing drawn: three Bullet
//                          dice falling onto the board (put back up every half second, so they
//                          never come to rest), the status tick, the piece, the UI's input pass
//   headless/thrown+lists  the same, with the frame's draw list built and counted (null renderer)
//   gl/thrown              the whole frame in a window (Mesa's GLES 3 under a private Xvfb):
//                          the board's camera and the UI
//   gl/result_panel        the frame while the result panel shows: three more camera passes, each
//                          filming a display die into its 256 x 256 texture
// Figures are printed as shares of the game's 33 ms frame at 30 fps; the GL rows also give their
// draw calls (the goal for a frame is 16 or fewer) beside the mesh objects on the board, which
// a renderer without instancing would draw one by one.
//
// Run: make bench, or cmake --build --preset release --target bench_dice && build/release/bench/bench_dice
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>

#include "bench/common/ratio_reporter.h"
#include "game/dice/control_game.h"
#include "game/dice/scr_dice.h"
#include "platform/app/sdl/sdl_backend.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"
#include "tests/platform/render/xvfb.h"

using namespace rb;

namespace {

constexpr float kDt = 1.0f / 30;
constexpr int W = 1280, H = 720;

rb::test::Xvfb* g_xvfb = nullptr;
app::SdlBackend* g_window = nullptr;
std::map<std::string, int> g_draw_calls;
std::map<std::string, int> g_meshes;  // mesh objects drawn: the draws of a renderer without instancing

struct Board {
  World w;
  World::Scope scope{w};
  std::vector<Scr_Dice*> dice;
  int frames = 0;

  static WorldOptions options() {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = 5;
    return o;
  }
  Board(render::Renderer* gl, bool lists) : w(options()) {
    RenderService& rs = RenderService::of(w);
    if (gl) rs.attach(gl, [] { return glm::ivec2(W, H); });
    rs.set_headless_stats(lists);
    UiService::of(w);
    w.load_scene("dice_board");
    for (int i = 0; i < 100 && (!Control_Game::In() || Control_Game::In()->status != dice_state::roll); ++i) step();
    Control_Game::In()->Roll();
    step();
    for (GameObject* o : w.find_all_with_tag("Dice")) {
      auto* d = o->get_component<Scr_Dice>();
      d->cancel_invoke("stop_set");  // never settled: the dice stay in play
      dice.push_back(d);
    }
    for (int i = 0; i < 6; ++i) step();
  }
  void step() {
    w.step(kDt);
    if (g_window && RenderService::of(w).drawing()) g_window->present();
  }
  // One frame; every half second the dice go back up to where they were made.
  void frame() {
    if (++frames % 15 == 0)
      for (Scr_Dice* d : dice) {
        d->set_Begin();
        if (d->rb) d->rb->set_velocity(Vec3(0));
      }
    step();
  }
};

void run(benchmark::State& state, render::Renderer* gl, bool lists, bool panel, const std::string& name) {
  if (gl == nullptr && name.rfind("gl/", 0) == 0) {
    state.SkipWithError("no GL window (no Xvfb or no GLES 3)");
    return;
  }
  Board b(gl, lists);
  if (panel) {
    Control_Game::In()->panel_ShowDice->set_active(true);
    b.step();
  }
  for (auto _ : state) b.frame();
  const auto& st = RenderService::of(b.w).last_stats();
  state.counters["draw_calls"] = st.draw_calls;
  state.counters["camera_passes"] = st.camera_renders;
  state.counters["dice"] = double(b.w.find_all_with_tag("Dice").size());
  g_draw_calls[name] = st.draw_calls;
  int meshes = 0;
  for (Component* c : b.w.find_components("MeshRenderer")) meshes += c->is_active_and_enabled();
  g_meshes[name] = meshes;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string err;
  g_xvfb = new rb::test::Xvfb();
  render::Renderer* gl = nullptr;
  if (g_xvfb->start(err)) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    g_window = new app::SdlBackend();
    if (g_window->open({.title = "bench_dice", .width = W, .height = H, .high_dpi = false, .vsync = false}, &err))
      gl = &g_window->renderer();
    else
      std::fprintf(stderr, "bench_dice: no GL window (%s); GL rows are skipped\n", err.c_str());
  } else {
    std::fprintf(stderr, "bench_dice: %s; GL rows are skipped\n", err.c_str());
  }
  struct Row {
    const char* name;
    bool gl, lists, panel;
  };
  const Row rows[] = {{"headless/thrown", false, false, false},
                      {"headless/thrown+lists", false, true, false},
                      {"gl/thrown", true, false, false},
                      {"gl/result_panel", true, false, true}};
  for (const Row& r : rows) {
    auto* b = benchmark::RegisterBenchmark(r.name, [r, gl](benchmark::State& s) {
      run(s, r.gl ? gl : nullptr, r.lists, r.panel, r.name);
    });
    b->Unit(benchmark::kMicrosecond);
    if (r.gl) b->UseRealTime();  // software GL rasterises on threads of its own
  }
  rb::bench::RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const double frame_us = 1e6 / 30;
  for (const Row& r : rows) {
    auto it = rep.times.find(r.name);
    if (it == rep.times.end()) continue;
    std::printf("%-24s %9.1f us = %7.3f%% of a 33 ms frame", r.name, it->second, 100.0 * it->second / frame_us);
    if (r.gl)
      std::printf(", %d draw calls (goal: 16 or fewer; %d mesh objects, one draw each without instancing)",
                  g_draw_calls[r.name], g_meshes[r.name]);
    std::printf("\n");
  }
  benchmark::Shutdown();
  delete g_window;
  delete g_xvfb;
  return 0;
}

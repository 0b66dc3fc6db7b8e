// Renderer benchmarks: what a frame costs in draw calls and milliseconds.
//
//   match/batched    a full match screen (floor, border, 200 boxes, obstacles, 8 avatars with 18
//                    heroes each, bots, 300 bullets, effects, name labels, the HUD) as the game
//                    draws it: one atlas, sorted and merged
//   match/per_sprite the same frame with one draw per sprite: the baseline an unbatched renderer pays
//   sprites10k       10,000 sprites plus 40 lines of text
// Each runs on Mesa's GLES 3 in a window under a private Xvfb (software GL on this machine), and
// on the null renderer (batching CPU cost alone). The summary prints the ratios.
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <cstdio>
#include <map>
#include <random>

#include "platform/app/sdl/sdl_backend.h"
#include "platform/render/atlas.h"
#include "platform/render/font.h"
#include "platform/render/renderer.h"
#include "tests/platform/render/xvfb.h"

using namespace rb::render;

namespace {

constexpr int W = 1280, H = 720;

struct Device {
  Renderer* r = nullptr;
  std::unique_ptr<Atlas> atlas;
  std::unique_ptr<Font> font;
  std::vector<Material> own;  // one material per sprite for the unbatched baseline
  bool gl = false;
};

rb::test::Xvfb* g_xvfb = nullptr;
rb::app::SdlBackend* g_window = nullptr;
std::unique_ptr<Renderer> g_null;
Device g_gl_dev, g_null_dev;
std::map<std::string, int> g_results;  // name -> draw calls of its last frame

bool make_device(Device& d, Renderer* r, bool gl) {
  std::string err;
  d.r = r;
  d.gl = gl;
  d.atlas = Atlas::load(*r, Atlas::build_dir(), "game", &err);
  d.font = Font::load(*r, Font::default_paths(true), &err);
  if (!d.atlas || !d.font) std::fprintf(stderr, "bench_render: %s\n", err.c_str());
  return d.atlas && d.font;
}

// The arena camera: 34 units of height, like the game's follow camera.
Camera arena_camera() {
  Camera c;
  c.ortho_size = 17;
  c.position = {10, 5, -10};
  c.background = Color::hex(0x1b2133ff);
  return c;
}

// Builds a match screen. per_sprite: every item its own material, so nothing merges: one draw per
// visible sprite, the way a renderer without batching submits.
void build_match(Device& d, DrawList& l, bool per_sprite) {
  auto& own = d.own;
  if (own.size() < 4000) own.assign(4000, d.r->sprite_material());
  l.clear();
  l.set_white(d.atlas->white());
  l.set_pixels_per_unit(H / 34.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-200, 200), near(-25, 25), ang(0, 6.28f);
  int order = 0;
  auto st = [&](int base_order, Color c = colors::white) {
    DrawStyle s{c, base_order, 0, per_sprite ? &own[static_cast<size_t>(order++) % own.size()] : nullptr};
    return s;
  };
  const SpriteFrame& floor = d.atlas->get("floor_tile");
  for (int y = -16; y < 24; y += 2)
    for (int x = -24; x < 44; x += 2) {
      DrawStyle fs = st(0);
      if (!per_sprite) fs.material = &d.r->opaque_material();  // the floor covers: no blending
      l.sprite(floor, {x, y}, {2, 2}, 0, fs);
    }
  for (float x = -200; x < 200; x += 4) {
    l.sprite(d.atlas->get("border_stripe"), {x, 200}, {4, 1}, 0, st(1));
    l.sprite(d.atlas->get("border_stripe"), {x, -200}, {4, 1}, 0, st(1));
  }
  for (int i = 0; i < 200; ++i) l.sprite(d.atlas->get("box"), {pos(rng), pos(rng)}, {2, 2}, 0, st(2));
  for (int i = 0; i < 12; ++i) l.sprite(d.atlas->get(i % 2 ? "rock" : "bush"), {near(rng), near(rng)}, {4, 4}, 0, st(2));
  const auto names = d.atlas->names();
  std::vector<std::string> heroes;
  for (const auto& n : names)
    if (n.rfind("hero/", 0) == 0) heroes.push_back(n);
  for (int a = 0; a < 14; ++a) {  // 8 players and 6 bots, all near the camera
    const glm::vec2 c{near(rng), near(rng)};
    l.sprite(d.atlas->get(a < 8 ? "avatar" : "bot"), c, {3, 3}, ang(rng), st(4));
    for (int h = 0; h < 18; ++h) {
      const int ring = h < 6 ? 1 : 2, k = h < 6 ? h : h - 6;
      const float t = 6.28f * static_cast<float>(k) / static_cast<float>(6 * ring);
      l.sprite(d.atlas->get(heroes[static_cast<size_t>(h) % heroes.size()]),
               c + glm::vec2{std::cos(t), std::sin(t)} * (3.0f * static_cast<float>(ring) + 1), {2, 2}, 0, st(3));
    }
    l.sprite(d.atlas->get("make"), c, {4, 4}, 0, st(3));
    DrawStyle label = st(7);
    l.text(*d.font, a < 8 ? "player " + std::to_string(a) : "bot " + std::to_string(a), c + glm::vec2{0, 2.2f}, 0.9f,
           label, TextAlign::center);
  }
  for (int i = 0; i < 300; ++i) l.sprite(d.atlas->get("bullet_basic"), {near(rng), near(rng)}, {0.8f, 0.4f}, ang(rng), st(5));
  for (int i = 0; i < 20; ++i) l.sprite(d.atlas->get("fx_hit"), {near(rng), near(rng)}, {2, 2}, ang(rng), st(6));
  // HUD in world units over the camera's view (the UI canvas is drawn the same way).
  const Rect v = arena_camera().ortho_view_rect(static_cast<float>(W) / H);
  l.image(d.atlas->get("panel"), {v.x + 0.5f, v.y + v.h - 3.5f, 14, 3}, st(8), 0.05f);
  for (int b = 0; b < 18; ++b) {
    const Rect r{v.x + 1 + static_cast<float>(b) * 2.6f, v.y + 0.5f, 2.4f, 2.4f};
    l.image(d.atlas->get("slot"), r, st(8), 0.03f);
    l.sprite(d.atlas->get(heroes[static_cast<size_t>(b) % heroes.size()]), {r.x + 1.2f, r.y + 1.3f}, {2, 2}, 0, st(9));
    DrawStyle t = st(10);
    l.text(*d.font, std::to_string(10 + b * 5), {r.x + 1.2f, r.y + 0.2f}, 0.6f, t, TextAlign::center);
  }
  DrawStyle hud = st(10);
  l.text(*d.font, "Score 1280   Box 340   Army 18/18", {v.x + 1, v.y + v.h - 2.2f}, 1.0f, hud);
  l.sprite(d.atlas->get("joystick_base"), {v.x + 5, v.y + 7}, {6, 6}, 0, st(9));
  l.sprite(d.atlas->get("joystick_knob"), {v.x + 5.5f, v.y + 7.5f}, {3, 3}, 0, st(10));
}

void build_10k(Device& d, DrawList& l) {
  l.clear();
  l.set_white(d.atlas->white());
  l.set_pixels_per_unit(H / 34.0f);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> x(-20, 40), y(-12, 22), ang(0, 6.28f);
  const auto names = d.atlas->names();
  for (int i = 0; i < 10000; ++i)
    l.sprite(d.atlas->get(names[static_cast<size_t>(i) % names.size()]), {x(rng), y(rng)}, {1.2f, 1.2f}, ang(rng),
             {.order = i % 4});
  for (int i = 0; i < 40; ++i)
    l.text(*d.font, "Ringbound score " + std::to_string(i * 37), {x(rng), y(rng)}, 0.8f, {.order = 5});
}

void run_frame(Device& d, const DrawList& l) {
  d.r->begin_frame(W, H);
  d.r->render(arena_camera(), l);
  d.r->end_frame();
  if (d.gl) {
    glFinish();  // count the GPU's (here: llvmpipe's) work, not just the submission
    g_window->present();
  }
}

void frame_bench(benchmark::State& state, Device* d, int kind, const char* label) {
  if (d->r == nullptr) {
    state.SkipWithError("no renderer (no Xvfb or no GLES 3)");
    return;
  }
  DrawList l;
  auto build = [&] {
    if (kind == 2) build_10k(*d, l);
    else build_match(*d, l, kind == 1);
  };
  build();
  run_frame(*d, l);  // warm: glyphs rasterised, buffers sized
  for (auto _ : state) {
    build();  // the game rebuilds its list every frame
    run_frame(*d, l);
  }
  const int calls = d->r->stats().draw_calls;
  state.counters["draw_calls"] = calls;
  state.counters["items"] = static_cast<double>(l.item_count());
  g_results[label] = calls;
}

}  // namespace

int main(int argc, char** argv) {
  g_null = make_null_renderer();
  make_device(g_null_dev, g_null.get(), false);
  std::string err;
  g_xvfb = new rb::test::Xvfb();
  if (g_xvfb->start(err)) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    g_window = new rb::app::SdlBackend();
    if (g_window->open({.title = "bench_render", .width = W, .height = H, .high_dpi = false, .vsync = false}, &err))
      make_device(g_gl_dev, &g_window->renderer(), true);
    else
      std::fprintf(stderr, "bench_render: no GL window (%s); GL rows are skipped\n", err.c_str());
  } else {
    std::fprintf(stderr, "bench_render: %s; GL rows are skipped\n", err.c_str());
  }
  struct Row {
    const char* name;
    Device* d;
    int kind;
  };
  const Row rows[] = {{"gl/match/batched", &g_gl_dev, 0},     {"gl/match/per_sprite", &g_gl_dev, 1},
                      {"gl/sprites10k", &g_gl_dev, 2},        {"null/match/batched", &g_null_dev, 0},
                      {"null/match/per_sprite", &g_null_dev, 1}, {"null/sprites10k", &g_null_dev, 2}};
  for (const Row& r : rows)
    // Wall time: software GL rasterises on its own threads, which CPU time of this one misses.
    benchmark::RegisterBenchmark(r.name, frame_bench, r.d, r.kind, r.name)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto calls = [](const char* n) { return g_results.count(n) ? g_results[n] : 0; };
  if (calls("gl/match/batched") > 0)
    std::printf("match frame draw calls: batched %d vs one per sprite %d (%.1fx fewer; budget 16)\n",
                calls("gl/match/batched"), calls("gl/match/per_sprite"),
                static_cast<double>(calls("gl/match/per_sprite")) / calls("gl/match/batched"));
  g_gl_dev = {};  // GL objects go while the context lives
  delete g_window;
  delete g_xvfb;
  return 0;
}

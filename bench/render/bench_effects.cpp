// What the rendering utilities cost a frame, measured through the components in a world as the
// game runs them (world step: updates, late updates with the outline chain, render, GUI).
//
//   projectiles10k/instanced      10,000 live projectiles drawn by ProjectileRenderer (10 draws)
//   projectiles10k/per_projectile the same records drawn one instanced draw each: the baseline of
//                                 a renderer that gives each projectile a draw of its own
//   outline/off, /upscale1, /upscale0.5
//                                 a 1280 x 720 arena view (floor, 200 boxes, 8 armies of 19) with
//                                 the local army outlined: the chain's cost is the difference to off
//
// GL rows run on Mesa's GLES 3 in a window under a private Xvfb (llvmpipe: software GL, the
// "GPU" is this machine's CPU). Each frame ends with glFinish, so the time is the whole work of
// the frame, GPU part included: wall time bracketed by glFinish, not a GPU timer query (GLES 3
// has none in core). Null rows are the CPU side alone. The summary prints the ratios.
#include <benchmark/benchmark.h>

#include <GLES3/gl3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include <glm/gtc/quaternion.hpp>

#include "bench/common/ratio_reporter.h"
#include "game/render/outline_system.h"
#include "game/render/projectile_renderer.h"
#include "platform/app/sdl/sdl_backend.h"
#include "platform/render/system/render_service.h"
#include "tests/platform/render/xvfb.h"

using namespace rb;

namespace {

constexpr int W = 1280, H = 720;
rb::test::Xvfb* g_xvfb = nullptr;
rb::app::SdlBackend* g_window = nullptr;
std::map<std::string, std::pair<int, int>> g_counts;  // name -> draw calls, camera renders of a frame

// The baseline: the same records, one draw per projectile.
class PerProjectileRenderer : public ProjectileRenderer {
 public:
  void update() override {
    age(world().delta_time());
    World& w = world();
    const render::Mesh* me = mesh.get(w);
    render::Material* mat = material.get(w);
    RenderService& rs = RenderService::of(w);
    for (const ProjectileData& p : projectiles) {
      const glm::mat4 m = p.renderData();
      rs.draw_mesh_instanced(*me, 0, *mat, {&m, 1}, game_object().layer());
    }
  }
  static void declare(Declare<PerProjectileRenderer>& d) { d.base<ProjectileRenderer>(); }
};

struct Bench {
  std::unique_ptr<World> world;
  std::unique_ptr<World::Scope> scope;
  RenderService* rs = nullptr;
  bool gl = false;

  explicit Bench(bool use_gl) : gl(use_gl) {
    world = std::make_unique<World>();
    scope = std::make_unique<World::Scope>(*world);
    rs = &RenderService::of(*world);
    if (gl) rs->attach(&g_window->renderer(), [] { return glm::ivec2(W, H); });
    else rs->set_headless_stats(true);
    GameObject* c = world->create_object("Main Camera");
    c->tag = "MainCamera";
    c->transform().set_position({0, 0, -10});
    c->add_component<Camera>()->size = 17;
  }
  ~Bench() {
    if (gl) rs->attach(nullptr, {});
  }
  void frame() {
    world->step(1 / 30.f);
    if (gl) {
      glFinish();
      g_window->present();
    }
  }
};

void projectiles(benchmark::State& state, bool gl, bool per_projectile, const char* label) {
  if (gl && g_window == nullptr) {
    state.SkipWithError("no GL window (no Xvfb or no GLES 3)");
    return;
  }
  Bench b(gl);
  GameObject* o = b.world->create_object("Projectiles");
  ProjectileRenderer* pr = per_projectile ? o->add_component<PerProjectileRenderer>() : o->add_component<ProjectileRenderer>();
  pr->mesh.name = "quad";
  pr->material.name = "spark";
  pr->life = 1e6f;  // alive for the whole run: 10,000 every frame
  if (auto* m = pr->material.get(*b.world)) m->set_color("_Color", {1, 0.77f, 0.24f, 1});
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> x(-30, 30), y(-17, 17), a(0, 6.28f);
  for (int i = 0; i < 10000; ++i)
    pr->SpawnProjectile({x(rng), y(rng), 0}, glm::angleAxis(a(rng), Vec3(0, 0, 1)), 0, 1);
  b.frame();
  for (auto _ : state) b.frame();
  g_counts[label] = {b.rs->last_stats().draw_calls, b.rs->last_stats().camera_renders};
  state.counters["draw_calls"] = b.rs->last_stats().draw_calls;
  state.counters["instances"] = b.rs->last_stats().instances;
}

// upscale < 0: no outline component.
void outline(benchmark::State& state, bool gl, float upscale, const char* label) {
  if (gl && g_window == nullptr) {
    state.SkipWithError("no GL window (no Xvfb or no GLES 3)");
    return;
  }
  Bench b(gl);
  World& w = *b.world;
  GameObject* floor = w.create_object("Floor");
  floor->add_component<ArenaFloor>();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> near(-28, 28), far(-16, 16);
  const char* heroes[] = {"hero/Squire", "hero/Archer", "hero/Golem"};
  for (int i = 0; i < 200; ++i) {
    GameObject* box = w.create_object("Box");
    box->transform().set_position({near(rng), far(rng), 0});
    box->add_component<SpriteRenderer>()->sprite = "box";
  }
  for (int army = 0; army < 8; ++army) {
    const Vec2 c{army == 0 ? 0.0f : near(rng), army == 0 ? 0.0f : far(rng)};
    const int layer = w.layer(army == 0 ? "PlayerMe" : "Player");
    for (int h = 0; h < 19; ++h) {
      GameObject* o = w.create_object(h == 0 ? "Avatar" : "Hero");
      o->set_layer(h == 0 ? layer : w.layer(army == 0 ? "HeroMe" : "Hero"));
      const float t = 6.28f * static_cast<float>(h) / 18.0f, r = h == 0 ? 0.0f : (h < 7 ? 4.0f : 7.0f);
      o->transform().set_position({c.x + r * std::cos(t), c.y + r * std::sin(t), 0});
      auto* s = o->add_component<SpriteRenderer>();
      s->sprite = h == 0 ? "avatar" : heroes[h % 3];
      s->order = 3;
    }
  }
  if (upscale > 0) {
    GameObject* o = w.create_object("Outline");
    o->set_active(false);
    auto* os = o->add_component<OutlineSystem>();
    os->outlineLayer.names = {"PlayerMe", "HeroMe"};
    os->outlineColor = {1, 0.88f, 0.48f, 1};
    os->outlineStrength = 2.5f;
    os->downsampleAmount = 1;
    os->outlineSize = 2;
    os->outlineIterations = 2;
    os->outlineUpscale = upscale;
    os->blurMaterial.name = "blur";
    os->outlineMaterial.name = "outline";
    o->set_active(true);
  }
  b.frame();
  b.frame();
  for (auto _ : state) b.frame();
  g_counts[label] = {b.rs->last_stats().draw_calls, b.rs->last_stats().camera_renders};
  state.counters["draw_calls"] = b.rs->last_stats().draw_calls;
  state.counters["camera_renders"] = b.rs->last_stats().camera_renders;
}

// Keeps the main thread's CPU time per frame too: with software GL the wall time also holds the
// rasteriser's own threads, the CPU time is what submitting the frame costs the game's thread.
class Reporter : public rb::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
  }
  std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
  register_component<PerProjectileRenderer>("PerProjectileRenderer");
  std::string err;
  g_xvfb = new rb::test::Xvfb();
  if (g_xvfb->start(err)) {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    g_window = new rb::app::SdlBackend();
    if (!g_window->open({.title = "bench_effects", .width = W, .height = H, .high_dpi = false, .vsync = false}, &err)) {
      std::fprintf(stderr, "bench_effects: no GL window (%s); GL rows are skipped\n", err.c_str());
      delete g_window;
      g_window = nullptr;
    }
  } else {
    std::fprintf(stderr, "bench_effects: %s; GL rows are skipped\n", err.c_str());
  }
  for (bool gl : {true, false}) {
    const std::string p = gl ? "gl/" : "null/";
    static std::vector<std::string> names;  // registered names must outlive main's loop
    names.push_back(p + "projectiles10k/instanced");
    benchmark::RegisterBenchmark(names.back().c_str(), projectiles, gl, false, names.back().c_str())
        ->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    names.push_back(p + "projectiles10k/per_projectile");
    benchmark::RegisterBenchmark(names.back().c_str(), projectiles, gl, true, names.back().c_str())
        ->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    for (float up : {-1.0f, 1.0f, 0.5f}) {
      names.push_back(p + (up < 0 ? std::string("outline/off") : "outline/upscale" + std::string(up == 1 ? "1" : "0.5")));
      benchmark::RegisterBenchmark(names.back().c_str(), outline, gl, up, names.back().c_str())
          ->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  Reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto t = [&](const std::string& n) { return rep.times.count(n) ? rep.times[n] : 0.0; };
  auto cpu = [&](const std::string& n) { return rep.cpu.count(n) ? rep.cpu[n] : 0.0; };
  std::printf("\nsummary (ms per frame, wall time; GL rows end each frame with glFinish)\n");
  for (const char* p : {"gl/", "null/"}) {
    const std::string P = p;
    const double inst = t(P + "projectiles10k/instanced"), per = t(P + "projectiles10k/per_projectile");
    if (inst > 0 && per > 0)
      std::printf("  %-5s 10,000 projectiles: instanced %.3f ms (main thread CPU %.3f ms) in %d draws; one draw each %.3f ms "
                  "(CPU %.3f ms) in %d draws: %.1fx the wall time, %.1fx the CPU\n",
                  p, inst, cpu(P + "projectiles10k/instanced"), g_counts[P + "projectiles10k/instanced"].first, per,
                  cpu(P + "projectiles10k/per_projectile"), g_counts[P + "projectiles10k/per_projectile"].first, per / inst,
                  cpu(P + "projectiles10k/per_projectile") / std::max(cpu(P + "projectiles10k/instanced"), 1e-9));
    const double off = t(P + "outline/off"), u1 = t(P + "outline/upscale1"), u05 = t(P + "outline/upscale0.5");
    if (off > 0 && u1 > 0 && u05 > 0)
      std::printf("  %-5s outline chain at 1280x720: upscale 1 +%.3f ms, upscale 0.5 +%.3f ms a frame (frame without: %.3f ms; "
                  "draws %d -> %d, camera renders %d -> %d)\n",
                  p, u1 - off, u05 - off, off, g_counts[P + "outline/off"].first, g_counts[P + "outline/upscale1"].first,
                  g_counts[P + "outline/off"].second, g_counts[P + "outline/upscale1"].second);
  }
  delete g_window;
  delete g_xvfb;
  return 0;
}

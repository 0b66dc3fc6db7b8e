// 2D physics figures: trigger contacts among 2,000 moving colliders and ray casts into a field of
// 2,000 colliders. Each is paired with a brute-force baseline over the same scene in the same run
// (every pair tested, every collider tested against every ray), and the program ends by printing
// the ratios, which say more across machines than the raw times.
//
// The trigger scene is denser than a real match (2,000 bodies in a 160 x 160 square rather than the
// 400 x 400 arena) so that contacts keep starting on every step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/physics2d/physics_world_2d.h"
#include "../common/ratio_reporter.h"

namespace {

using namespace rb::physics2d;

constexpr int kColliders = 2000;
constexpr float kDt = 1.0f / 30.0f;
constexpr float kHalfField = 80.0f;
constexpr int kRaysPerIteration = 10000;
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

struct Mover {
  Vec2 p;
  Vec2 v;
  float r;
};

std::vector<Mover> make_movers(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-kHalfField, kHalfField);
  std::uniform_real_distribution<float> vel(-20.0f, 20.0f);
  std::uniform_real_distribution<float> rad(0.3f, 1.2f);
  std::vector<Mover> m(kColliders);
  for (Mover& x : m) x = {{pos(rng), pos(rng)}, {vel(rng), vel(rng)}, rad(rng)};
  return m;
}

// Bodies bounce off the square's walls so the density stays the same for the whole run.
void bounce(Mover& m) {
  if ((m.p.x < -kHalfField && m.v.x < 0) || (m.p.x > kHalfField && m.v.x > 0)) m.v.x = -m.v.x;
  if ((m.p.y < -kHalfField && m.v.y < 0) || (m.p.y > kHalfField && m.v.y > 0)) m.v.y = -m.v.y;
}

// Half the bodies are bullets (kinematic triggers), half are avatars (kinematic solids) -- the
// pairs the game cares about. Velocities are the world's own.
void BM_TriggerContacts(benchmark::State& state) {
  std::vector<Mover> movers = make_movers(1);
  PhysicsWorld2D world;
  for (int i = 0; i < kColliders; ++i) {
    const Mover& m = movers[i];
    world.create(i + 1, {.type = BodyType::kinematic, .position = m.p, .linear_velocity = m.v});
    world.add_collider(i + 1, ColliderDef::circle(m.r, {}, i % 2 == 0));
  }
  std::size_t contacts = 0;
  for (auto _ : state) {
    world.step(kDt);
    contacts += world.contacts_begun().size();
    for (int i = 0; i < kColliders; ++i) {
      Mover& m = movers[i];
      m.p = {m.p.x + m.v.x * kDt, m.p.y + m.v.y * kDt};
      const Vec2 before = m.v;
      bounce(m);
      if (!(m.v == before)) world.set_velocity(i + 1, m.v);
    }
  }
  state.counters["contacts_per_step"] = benchmark::Counter(static_cast<double>(contacts) / state.iterations());
}
BENCHMARK(BM_TriggerContacts)->Unit(benchmark::kMicrosecond);

// The engine's way: every frame each object's transform is written into its body, then a step.
void BM_TriggerContactsPlacedEachFrame(benchmark::State& state) {
  std::vector<Mover> movers = make_movers(1);
  PhysicsWorld2D world;
  for (int i = 0; i < kColliders; ++i) {
    world.create(i + 1, {.type = BodyType::kinematic, .position = movers[i].p});
    world.add_collider(i + 1, ColliderDef::circle(movers[i].r, {}, i % 2 == 0));
  }
  std::size_t contacts = 0;
  for (auto _ : state) {
    for (int i = 0; i < kColliders; ++i) {
      Mover& m = movers[i];
      m.p = {m.p.x + m.v.x * kDt, m.p.y + m.v.y * kDt};
      bounce(m);
      world.set_position(i + 1, m.p);
    }
    world.step(kDt);
    contacts += world.contacts_begun().size();
  }
  state.counters["contacts_per_step"] = benchmark::Counter(static_cast<double>(contacts) / state.iterations());
}
BENCHMARK(BM_TriggerContactsPlacedEachFrame)->Unit(benchmark::kMicrosecond);

// Baseline: the same scene with every pair of circles tested every step.
void BM_TriggerContactsBruteForce(benchmark::State& state) {
  std::vector<Mover> movers = make_movers(1);
  std::vector<char> touching(static_cast<std::size_t>(kColliders) * kColliders, 0);
  std::size_t contacts = 0;
  for (auto _ : state) {
    for (Mover& m : movers) {
      m.p = {m.p.x + m.v.x * kDt, m.p.y + m.v.y * kDt};
      bounce(m);
    }
    for (int a = 0; a < kColliders; ++a) {
      for (int b = a + 1; b < kColliders; ++b) {
        if (a % 2 == 1 && b % 2 == 1) continue;  // two solids never report
        const float dx = movers[a].p.x - movers[b].p.x;
        const float dy = movers[a].p.y - movers[b].p.y;
        const float rr = movers[a].r + movers[b].r;
        const char now = dx * dx + dy * dy <= rr * rr;
        char& was = touching[static_cast<std::size_t>(a) * kColliders + b];
        contacts += now && !was;
        was = now;
      }
    }
  }
  state.counters["contacts_per_step"] = benchmark::Counter(static_cast<double>(contacts) / state.iterations());
}
BENCHMARK(BM_TriggerContactsBruteForce)->Unit(benchmark::kMicrosecond);

// A full room's worth of physics in the real 400 x 400 arena: 200 static boxes, 160 avatars and
// heroes walking (kinematic solids), 300 bullets flying (kinematic triggers) that are replaced
// when they leave the arena.
void BM_MatchScene(benchmark::State& state) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> pos(-195.0f, 195.0f);
  std::uniform_real_distribution<float> ang(0.0f, 6.2831853f);
  PhysicsWorld2D world;
  std::uint64_t id = 1;
  for (int i = 0; i < 200; ++i, ++id) {
    world.create(id, {.type = BodyType::static_body, .position = {pos(rng), pos(rng)}});
    world.add_collider(id, ColliderDef::box({1, 1}));
  }
  std::vector<Mover> walkers(160);
  const std::uint64_t first_walker = id;
  for (Mover& m : walkers) {
    const float a = ang(rng);
    m = {{pos(rng), pos(rng)}, {10 * std::cos(a), 10 * std::sin(a)}, 0.8f};
    world.create(id, {.type = BodyType::kinematic, .position = m.p, .linear_velocity = m.v});
    world.add_collider(id++, ColliderDef::circle(m.r));
  }
  std::vector<Mover> bullets(300);
  const std::uint64_t first_bullet = id;
  for (Mover& m : bullets) {
    const float a = ang(rng);
    m = {{pos(rng), pos(rng)}, {40 * std::cos(a), 40 * std::sin(a)}, 0.3f};
    world.create(id, {.type = BodyType::kinematic, .position = m.p, .linear_velocity = m.v});
    world.add_collider(id++, ColliderDef::circle(m.r, {}, true));
  }
  std::size_t contacts = 0;
  for (auto _ : state) {
    world.step(kDt);
    contacts += world.contacts_begun().size();
    for (std::size_t i = 0; i < walkers.size(); ++i) {
      Mover& m = walkers[i];
      m.p = {m.p.x + m.v.x * kDt, m.p.y + m.v.y * kDt};
      if (std::fabs(m.p.x) > 195 || std::fabs(m.p.y) > 195) {
        m.v = {-m.v.x, -m.v.y};
        world.set_velocity(first_walker + i, m.v);
      }
    }
    for (std::size_t i = 0; i < bullets.size(); ++i) {
      Mover& m = bullets[i];
      m.p = {m.p.x + m.v.x * kDt, m.p.y + m.v.y * kDt};
      if (std::fabs(m.p.x) > 200 || std::fabs(m.p.y) > 200) {
        // The bullet is gone; a new one is fired from somewhere else.
        world.destroy(first_bullet + i);
        m.p = {pos(rng), pos(rng)};
        world.create(first_bullet + i, {.type = BodyType::kinematic, .position = m.p, .linear_velocity = m.v});
        world.add_collider(first_bullet + i, ColliderDef::circle(m.r, {}, true));
      }
    }
  }
  state.counters["contacts_per_step"] = benchmark::Counter(static_cast<double>(contacts) / state.iterations());
}
BENCHMARK(BM_MatchScene)->Unit(benchmark::kMicrosecond);

// --- ray casts -----------------------------------------------------------------------------------

struct Obstacle {
  Vec2 p;
  float r;  // circle radius, or box half extent
  bool box;
};

std::vector<Obstacle> make_field() {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> pos(-200.0f, 200.0f);
  std::uniform_real_distribution<float> size(0.5f, 2.0f);
  std::vector<Obstacle> f(kColliders);
  for (int i = 0; i < kColliders; ++i) f[i] = {{pos(rng), pos(rng)}, size(rng), i % 2 == 0};
  return f;
}

struct Ray {
  Vec2 o;
  Vec2 d;
};

std::vector<Ray> make_rays() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-200.0f, 200.0f);
  std::uniform_real_distribution<float> ang(0.0f, 6.2831853f);
  std::vector<Ray> rays(kRaysPerIteration);
  for (Ray& r : rays) {
    const float a = ang(rng);
    r = {{pos(rng), pos(rng)}, {std::cos(a), std::sin(a)}};
  }
  return rays;
}

// A bullet's ray is short (its travel in a frame plus a margin); 30 units is generous.
constexpr float kRayLength = 30.0f;

void BM_RayCasts(benchmark::State& state) {
  const std::vector<Obstacle> field = make_field();
  const std::vector<Ray> rays = make_rays();
  PhysicsWorld2D world;
  for (int i = 0; i < kColliders; ++i) {
    const Obstacle& o = field[i];
    world.create(i + 1, {.type = BodyType::static_body, .position = o.p});
    world.add_collider(i + 1, o.box ? ColliderDef::box({o.r, o.r}) : ColliderDef::circle(o.r, {}, true));
  }
  world.step(0);
  std::vector<RayHit> buf(16);
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const Ray& r : rays) hits += world.ray_cast_all(r.o, r.d, kRayLength, kAll, buf);
  }
  state.SetItemsProcessed(state.iterations() * kRaysPerIteration);
  state.counters["hits_per_cast"] =
      benchmark::Counter(static_cast<double>(hits) / (static_cast<double>(state.iterations()) * kRaysPerIteration));
}
BENCHMARK(BM_RayCasts)->Unit(benchmark::kMillisecond);

// Baseline: every ray tested against every collider (slab test for boxes, quadratic for circles).
void BM_RayCastsBruteForce(benchmark::State& state) {
  const std::vector<Obstacle> field = make_field();
  const std::vector<Ray> rays = make_rays();
  std::vector<float> found;
  std::size_t hits = 0;
  for (auto _ : state) {
    for (const Ray& r : rays) {
      found.clear();
      for (const Obstacle& o : field) {
        const float ox = r.o.x - o.p.x;
        const float oy = r.o.y - o.p.y;
        float t = -1;
        if (o.box) {
          float t0 = 0, t1 = kRayLength;
          bool miss = false;
          for (int axis = 0; axis < 2 && !miss; ++axis) {
            const float s = axis == 0 ? ox : oy;
            const float d = axis == 0 ? r.d.x : r.d.y;
            if (std::fabs(d) < 1e-9f) {
              miss = std::fabs(s) > o.r;
            } else {
              float a = (-o.r - s) / d, b = (o.r - s) / d;
              if (a > b) std::swap(a, b);
              t0 = std::max(t0, a), t1 = std::min(t1, b);
              miss = t0 > t1;
            }
          }
          if (!miss) t = t0;
        } else {
          const float b = ox * r.d.x + oy * r.d.y;
          const float c = ox * ox + oy * oy - o.r * o.r;
          const float disc = b * b - c;
          if (disc >= 0) {
            const float s = -b - std::sqrt(disc);
            if (c <= 0) {
              t = 0;
            } else if (s >= 0 && s <= kRayLength) {
              t = s;
            }
          }
        }
        if (t >= 0) found.push_back(t);
      }
      std::sort(found.begin(), found.end());
      hits += std::min<std::size_t>(found.size(), 16);
    }
  }
  state.SetItemsProcessed(state.iterations() * kRaysPerIteration);
  state.counters["hits_per_cast"] =
      benchmark::Counter(static_cast<double>(hits) / (static_cast<double>(state.iterations()) * kRaysPerIteration));
}
BENCHMARK(BM_RayCastsBruteForce)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ratio = [&](const char* fast, const char* base) {
    const auto f = reporter.times.find(fast);
    const auto b = reporter.times.find(base);
    if (f == reporter.times.end() || b == reporter.times.end() || f->second <= 0) return;
    std::printf("%-36s %8.1fx faster than %s\n", fast, b->second / f->second, base);
  };
  std::printf("\n");
  ratio("BM_TriggerContacts", "BM_TriggerContactsBruteForce");
  ratio("BM_TriggerContactsPlacedEachFrame", "BM_TriggerContactsBruteForce");
  ratio("BM_RayCasts", "BM_RayCastsBruteForce");
  return 0;
}

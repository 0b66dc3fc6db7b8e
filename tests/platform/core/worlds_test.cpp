#include <gtest/gtest.h>

#include "fixture.h"

using namespace rb;
using rbtest::Recorder;

namespace {
class Probe : public Component {
 public:
  static void declare(Declare<Probe>&) {}
  World* seen = nullptr;
  void update() override { seen = World::current(); }
  void awake() override { world().set_singleton(this); }
};
}  // namespace

RB_COMPONENT(Probe)

TEST(Worlds, SeveralWorldsInOneProcessShareNothing) {
  World a(rbtest::test_options(7)), b(rbtest::test_options(7));
  Probe* pa = a.create_object("p")->add_component<Probe>();
  Probe* pb = b.create_object("p")->add_component<Probe>();
  EXPECT_EQ(a.singleton<Probe>(), pa);
  EXPECT_EQ(b.singleton<Probe>(), pb);

  // The steps interleave, so a leaked current world or clock would show: a ends at 0.2 and b at
  // 0.1.
  a.step(0.1f);
  b.step(0.1f);
  a.step(0.1f);
  EXPECT_EQ(pa->seen, &a);
  EXPECT_EQ(pb->seen, &b);
  EXPECT_NEAR(a.time(), 0.2, 1e-6);
  EXPECT_NEAR(b.time(), 0.1, 1e-6);

  // Same seed, same draws; draws in one world leave the other alone.
  int x = a.random().range(0, 1000);
  EXPECT_EQ(b.random().range(0, 1000), x);

  a.store().set_int("gold", 5);
  EXPECT_FALSE(b.store().has_key("gold"));
  a.destroy(&pa->game_object());
  // Destruction takes effect in a step, which is why the singleton is read only afterwards.
  a.step(0.1f);
  EXPECT_EQ(a.singleton<Probe>(), nullptr) << "a singleton lives as long as its component";
  EXPECT_EQ(b.singleton<Probe>(), pb);
}

TEST(Worlds, IntegerRangesExcludeTheUpperBound) {
  World w(rbtest::test_options(3));
  bool seen_lo = false;
  for (int i = 0; i < 2000; ++i) {
    int v = w.random().range(-2, 3);
    ASSERT_GE(v, -2);
    ASSERT_LT(v, 3);
    seen_lo |= v == -2;
    float f = w.random().range(0.5f, 1.5f);
    ASSERT_GE(f, 0.5f);
    ASSERT_LE(f, 1.5f);
  }
  EXPECT_TRUE(seen_lo);
  // An empty integer range returns its lower bound.
  EXPECT_EQ(w.random().range(4, 4), 4);
}

namespace {
// Counts the frame hooks it takes part in.
struct CountingService : Service {
  int dispatches = 0, physics = 0, renders = 0, ends = 0;
  void net_dispatch() override { ++dispatches; }
  void physics_step(float) override { ++physics; }
  void render() override { ++renders; }
  void frame_end() override { ++ends; }
};
// A service whose network dispatch brings in many others, as a networked template whose awake
// needs physics does: enough of them that the world's list of services must grow while walked.
struct SpawningService : Service {
  World& w;
  std::vector<CountingService*> made;
  explicit SpawningService(World& w) : w(w) {}
  void net_dispatch() override {
    if (!made.empty()) return;
    for (int i = 0; i < 64; ++i) made.push_back(&w.add_service(std::make_unique<CountingService>()));
  }
};
}  // namespace

TEST(Worlds, ServicesAddedDuringAFrameTakePartFromTheNextFrame) {
  World w(rbtest::test_options(1));
  auto& spawner = w.add_service(std::make_unique<SpawningService>(w));
  w.step(0.1f);
  ASSERT_EQ(spawner.made.size(), 64u);
  EXPECT_EQ(w.service<CountingService>(), spawner.made.back()) << "found at once";
  for (CountingService* s : spawner.made)
    EXPECT_EQ(s->dispatches + s->physics + s->renders + s->ends, 0) << "no hook in the frame that added it";
  w.step(0.1f);
  for (CountingService* s : spawner.made) {
    EXPECT_EQ(s->dispatches, 1);
    EXPECT_EQ(s->physics, 1);
    EXPECT_EQ(s->renders, 1);
    EXPECT_EQ(s->ends, 1);
  }
}

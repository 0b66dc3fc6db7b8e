/*
 * Runs two worlds side by side to show that clock, random draws, store and singletons belong to
 * one world each, then checks the bounds of random ranges. Probe supplies the evidence: it
 * registers itself as a singleton on waking and notes the current world on each update.
 */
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

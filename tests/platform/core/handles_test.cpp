/*
 * Checks that handles follow the life of what they point to: valid until the end of the frame in
 * which it is destroyed, then empty for good. Destroying an object also empties handles to its
 * components, but not the other way round.
 */
#include <gtest/gtest.h>

#include "fixture.h"

using namespace rb;
using rbtest::Recorder;

TEST(Handles, EmptyWhenNeverSetOrDestroyedAndNeverResurrected) {
  World w(rbtest::test_options());
  Ref<GameObject> never;
  EXPECT_FALSE(never);
  EXPECT_EQ(never.get(), nullptr);

  GameObject* a = w.create_object("a");
  Ref<GameObject> ha(a);
  Ref<Recorder> hc(a->add_component<Recorder>());
  EXPECT_TRUE(ha);
  EXPECT_TRUE(hc);
  w.destroy(a);
  EXPECT_TRUE(ha) << "still there until the frame ends";
  w.step(0.1f);
  EXPECT_FALSE(ha);
  EXPECT_FALSE(hc);

  // A new object may take the freed slot; old handles must not see it.
  GameObject* b = w.create_object("b");
  EXPECT_FALSE(ha);
  EXPECT_EQ(Ref<GameObject>(b).get(), b);
}

TEST(Handles, DestroyingAComponentLeavesItsObject) {
  World w(rbtest::test_options());
  GameObject* a = w.create_object("a");
  Ref<Recorder> hc(a->add_component<Recorder>());
  w.destroy(hc.get());
  w.step(0.1f);
  EXPECT_FALSE(hc);
  // The object must drop the component from its own list too, not just leave the handle empty.
  EXPECT_EQ(a->get_component<Recorder>(), nullptr);
  EXPECT_EQ(w.find("a"), a);
}

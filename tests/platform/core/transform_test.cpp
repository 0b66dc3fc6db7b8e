/*
 * Checks how transforms convert between local and world values when they change parent, how
 * siblings are ordered, and how activity passes down the tree. Each test builds its own small
 * world and reads results straight after the call, without stepping it.
 */
#include <gtest/gtest.h>

#include "fixture.h"

using namespace rb;

namespace {
void expect_near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}
}  // namespace

TEST(Transforms, AttachKeepingWorldPlacementOrLocalValues) {
  World w(rbtest::test_options());
  GameObject* p = w.create_object("parent");
  p->transform().local_position = {10, 0, 0};
  // A quarter turn about z maps the parent's local x axis to world y, which makes the two attach
  // modes give different numbers.
  p->transform().local_rotation = quat_z_deg(90);

  GameObject* keep_world = w.create_object("kw");
  keep_world->transform().local_position = {10, 5, 0};
  keep_world->transform().set_parent(&p->transform(), true);
  expect_near(keep_world->transform().position(), {10, 5, 0});
  // The world offset from the parent is (0, 5, 0); turned back by 90 degrees it becomes (5, 0, 0).
  expect_near(keep_world->transform().local_position, {5, 0, 0});
  EXPECT_NEAR(keep_world->transform().euler_angles().z, 0, 1e-3f);

  GameObject* keep_local = w.create_object("kl");
  keep_local->transform().local_position = {1, 0, 0};
  keep_local->transform().set_parent(&p->transform(), false);
  expect_near(keep_local->transform().local_position, {1, 0, 0});
  // Local (1, 0, 0) turns into (0, 1, 0) and is added to the parent's (10, 0, 0).
  expect_near(keep_local->transform().position(), {10, 1, 0});
  EXPECT_NEAR(keep_local->transform().euler_angles().z, 90, 1e-3f);

  keep_local->transform().set_parent(nullptr, true);
  // With no parent, local values equal world values, so the kept placement shows up here.
  expect_near(keep_local->transform().local_position, {10, 1, 0});
  EXPECT_EQ(p->transform().child_count(), 1);
}

TEST(Transforms, SiblingOrderIsReadAndSet) {
  World w(rbtest::test_options());
  GameObject* p = w.create_object("bar");
  std::vector<GameObject*> kids;
  for (const char* n : {"a", "b", "c", "d"}) kids.push_back(w.create_object(n, &p->transform()));
  auto order = [&] {
    std::string s;
    for (Transform* t : p->transform().children()) s += t->game_object().name;
    return s;
  };
  EXPECT_EQ(order(), "abcd");
  EXPECT_EQ(kids[2]->transform().sibling_index(), 2);
  // The moves build on one another, and who is the creation index, not the current place. Targets
  // out of range are clamped: 99 puts d last, and -5 leaves b first. Moving a to 2 takes it out
  // first, giving bcd, then inserts it as bcad.
  struct Case {
    int who, to;
    const char* expect;
  } cases[] = {{3, 0, "dabc"}, {3, 99, "abcd"}, {0, 2, "bcad"}, {1, -5, "bcad"}};
  for (auto& c : cases) {
    kids[size_t(c.who)]->transform().set_sibling_index(c.to);
    EXPECT_EQ(order(), c.expect) << "move " << c.who << " to " << c.to;
  }
  EXPECT_EQ(p->transform().find("a"), &kids[0]->transform());
  EXPECT_EQ(p->transform().find("zz"), nullptr);
}

TEST(Transforms, RefusesCyclesAndPropagatesActivity) {
  World w(rbtest::test_options());
  GameObject* a = w.create_object("a");
  GameObject* b = w.create_object("b", &a->transform());
  a->transform().set_parent(&b->transform());
  EXPECT_EQ(a->transform().parent(), nullptr);
  EXPECT_EQ(w.log().lines().back().level, LogLevel::error);

  GameObject* hidden = w.create_object("hidden");
  hidden->set_active(false);
  b->transform().set_parent(&hidden->transform());
  EXPECT_FALSE(b->active_in_hierarchy());
  // b's own active flag was never cleared, so leaving the hidden parent is enough to make it
  // active again.
  b->transform().set_parent(nullptr);
  EXPECT_TRUE(b->active_in_hierarchy());
}

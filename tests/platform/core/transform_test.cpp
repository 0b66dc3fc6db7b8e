#include <gtest/gtest.h>

#include <cstring>
#include <functional>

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

namespace {
// World placement worked out from scratch, the way the transform itself does it.
struct Fresh {
  Vec3 position;
  Quat rotation;
  Vec3 scale;
  Mat4 matrix;
};
Fresh fresh(const Transform& t) {
  Mat4 m = glm::translate(Mat4(1.0f), t.local_position) * glm::mat4_cast(t.local_rotation) *
           glm::scale(Mat4(1.0f), t.local_scale);
  if (!t.parent()) return {t.local_position, t.local_rotation, t.local_scale, m};
  Fresh p = fresh(*t.parent());
  return {t.parent()->transform_point(t.local_position), p.rotation * t.local_rotation, p.scale * t.local_scale,
          p.matrix * m};
}
void expect_fresh(const Transform& t, const char* after) {
  Fresh f = fresh(t);
  // Bit for bit: a kept value must be the one a fresh computation gives.
  Vec3 p = t.position();
  Quat r = t.rotation();
  Vec3 s = t.lossy_scale();
  Mat4 m = t.local_to_world();
  EXPECT_EQ(std::memcmp(&p, &f.position, sizeof p), 0) << after;
  EXPECT_EQ(std::memcmp(&r, &f.rotation, sizeof r), 0) << after;
  EXPECT_EQ(std::memcmp(&s, &f.scale, sizeof s), 0) << after;
  EXPECT_EQ(std::memcmp(&m, &f.matrix, sizeof m), 0) << after;
}
}  // namespace

// The world placement is kept between reads; every way game code changes a transform, its own
// fields written directly included, must show in the next read of it and of everything below.
TEST(Transforms, KeptWorldPlacementFollowsEveryChange) {
  World w(rbtest::test_options());
  GameObject* a = w.create_object("a");
  GameObject* b = w.create_object("b", &a->transform());
  GameObject* c = w.create_object("c", &b->transform());
  GameObject* other = w.create_object("other");
  other->transform().local_position = {-3, 7, 0};
  b->transform().local_position = {1, 2, 0};
  c->transform().local_position = {0.5f, 0, 0};
  Transform& ta = a->transform();
  Transform& tb = b->transform();
  Transform& tc = c->transform();
  struct Step {
    const char* what;
    std::function<void()> change;
    bool moves_c;
  };
  std::vector<Step> steps = {
      {"nothing", [] {}, false},
      {"root position field", [&] { ta.local_position.x = 4; }, true},
      {"root rotation field", [&] { ta.local_rotation = quat_z_deg(30); }, true},
      {"root scale field", [&] { ta.local_scale = {2, 2, 1}; }, true},
      {"middle position field", [&] { tb.local_position.y += 0.25f; }, true},
      {"middle set_position", [&] { tb.set_position({9, 9, 0}); }, true},
      {"middle set_rotation", [&] { tb.set_rotation(quat_z_deg(-45)); }, true},
      {"leaf field", [&] { tc.local_position = {0, 3, 0}; }, true},
      {"the same value again", [&] { tc.local_position = {0, 3, 0}; }, false},
      {"minus zero for zero", [&] { tc.local_position.x = -0.0f; }, true},
      {"unrelated object", [&] { other->transform().local_position.x = 100; }, false},
      {"reparent keeping locals", [&] { tb.set_parent(&other->transform(), false); }, true},
      {"old parent moves", [&] { ta.local_position.x = -8; }, false},
      {"new parent moves", [&] { other->transform().local_rotation = quat_z_deg(90); }, true},
      {"detach to the root", [&] { tb.set_parent(nullptr, true); }, true},
      {"translate", [&] { tc.translate({1, 1, 0}); }, true},
  };
  for (const Step& s : steps) {
    const uint64_t before = tc.world_stamp();
    (void)tc.local_to_world();  // a value is kept before each change
    s.change();
    expect_fresh(ta, s.what);
    expect_fresh(tb, s.what);
    expect_fresh(tc, s.what);
    EXPECT_NE(tc.world_stamp(), 0u);
    // A change shows in the stamp; nothing claims a change it did not make.
    if (s.moves_c) EXPECT_NE(tc.world_stamp(), before) << s.what;
    else EXPECT_EQ(tc.world_stamp(), before) << s.what;
  }
}

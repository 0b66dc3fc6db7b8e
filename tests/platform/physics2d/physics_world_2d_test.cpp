#include "platform/physics2d/physics_world_2d.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace rb::physics2d {
namespace {

constexpr float kDt = 1.0f / 30.0f;
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

class Physics : public ::testing::Test {
 protected:
  Physics() {
    world.set_warning_sink([this](std::string_view line) { warnings.emplace_back(line); });
  }

  // A body with one collider; returns the collider index.
  std::uint32_t add(std::uint64_t id, BodyType type, Vec2 at, const ColliderDef& collider, std::uint32_t layer = 0) {
    BodyDef def;
    def.type = type;
    def.position = at;
    def.layer = layer;
    EXPECT_TRUE(world.create(id, def));
    const auto index = world.add_collider(id, collider);
    EXPECT_TRUE(index.has_value());
    return index.value_or(0);
  }

  std::vector<Contact> step(float dt = kDt) {
    world.step(dt);
    return world.contacts_begun();
  }

  PhysicsWorld2D world;
  std::vector<std::string> warnings;
};

// --- trigger contacts ---------------------------------------------------------------------------

struct PairCase {
  const char* name;
  BodyType type_a;
  bool trigger_a;
  BodyType type_b;
  bool trigger_b;
  bool expect_contact;
};

TEST_F(Physics, TriggerContactsByBodyTypeAndTriggerFlag) {
  const PairCase cases[] = {
      {"kinematic trigger, kinematic solid (bullet on avatar)", BodyType::kinematic, true, BodyType::kinematic, false, true},
      {"kinematic trigger, static solid (bullet on box)", BodyType::kinematic, true, BodyType::static_body, false, true},
      {"kinematic trigger, kinematic trigger", BodyType::kinematic, true, BodyType::kinematic, true, true},
      {"dynamic trigger, static solid", BodyType::dynamic, true, BodyType::static_body, false, true},
      {"static trigger, dynamic solid", BodyType::static_body, true, BodyType::dynamic, false, true},
      {"static trigger, static solid", BodyType::static_body, true, BodyType::static_body, false, false},
      {"two solids report nothing", BodyType::kinematic, false, BodyType::dynamic, false, false},
  };
  std::uint64_t next_id = 1;
  float x = 0;
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t a = next_id++;
    const std::uint64_t b = next_id++;
    add(a, c.type_a, {x, 0}, ColliderDef::circle(1.0f, {}, c.trigger_a));
    add(b, c.type_b, {x + 1.5f, 0}, ColliderDef::box({1.0f, 1.0f}, {}, 0, c.trigger_b));
    x += 50;  // far from the other cases
    const auto begun = step();
    const std::vector<Contact> want =
        c.expect_contact ? std::vector<Contact>{{a, 0, b, 0}} : std::vector<Contact>{};
    EXPECT_EQ(begun, want);
    EXPECT_TRUE(step().empty()) << "a contact begins once, not every step";
  }
}

TEST_F(Physics, LayerMatrixFiltersContacts) {
  struct Case {
    const char* name;
    std::uint32_t layer_a, layer_b;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> off;  // pairs of layers that do not collide
    bool expect_contact;
  };
  const Case cases[] = {
      {"everything collides by default", 3, 5, {}, true},
      {"pair switched off", 3, 5, {{3, 5}}, false},
      {"switched off the other way round", 3, 5, {{5, 3}}, false},
      {"other pairs switched off", 3, 5, {{3, 4}, {5, 5}}, true},
      {"same layer switched off", 7, 7, {{7, 7}}, false},
      {"highest layer", 31, 0, {{31, 1}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhysicsWorld2D w;
    for (auto [a, b] : c.off) ASSERT_TRUE(w.set_layers_collide(a, b, false));
    BodyDef bullet{.type = BodyType::kinematic, .layer = c.layer_a};
    BodyDef target{.type = BodyType::kinematic, .position = {0.5f, 0}, .layer = c.layer_b};
    ASSERT_TRUE(w.create(1, bullet));
    ASSERT_TRUE(w.create(2, target));
    w.add_collider(1, ColliderDef::circle(0.3f, {}, true));
    w.add_collider(2, ColliderDef::circle(0.5f));
    w.step(kDt);
    EXPECT_EQ(w.contacts_begun().size(), c.expect_contact ? 1u : 0u);
    EXPECT_EQ(w.layers_collide(c.layer_a, c.layer_b), c.expect_contact);
    EXPECT_EQ(w.layers_collide(c.layer_b, c.layer_a), c.expect_contact);
  }
}

TEST_F(Physics, MatrixAndLayerChangesApplyToOverlappingPairs) {
  add(1, BodyType::kinematic, {0, 0}, ColliderDef::circle(1, {}, true), 1);
  add(2, BodyType::kinematic, {1, 0}, ColliderDef::circle(1), 2);
  ASSERT_TRUE(world.set_layers_collide(1, 2, false));
  EXPECT_TRUE(step().empty());

  // Switching the pair on while the colliders overlap starts the contact.
  ASSERT_TRUE(world.set_layers_collide(1, 2, true));
  EXPECT_EQ(step(), (std::vector<Contact>{{1, 0, 2, 0}}));

  // Moving a body to a layer its partner ignores ends the pair; moving it back starts a new one.
  ASSERT_TRUE(world.set_layers_collide(1, 3, false));
  ASSERT_TRUE(world.set_layer(2, 3));
  EXPECT_TRUE(step().empty());
  ASSERT_TRUE(world.set_layer(2, 2));
  EXPECT_EQ(step(), (std::vector<Contact>{{1, 0, 2, 0}}));

  // A whole matrix: refused unless symmetric, and then nothing changes.
  std::array<std::uint32_t, kLayerCount> rows;
  rows.fill(kAll);
  rows[1] &= ~(1u << 2);
  EXPECT_FALSE(world.set_layer_matrix(rows));
  EXPECT_TRUE(world.layers_collide(1, 2));
  rows[2] &= ~(1u << 1);
  EXPECT_TRUE(world.set_layer_matrix(rows));
  EXPECT_FALSE(world.layers_collide(2, 1));
}

TEST_F(Physics, ContactsAreSortedAndNameColliders) {
  // Body 9 has two colliders; the trigger is the second.
  add(9, BodyType::kinematic, {0, 0}, ColliderDef::circle(0.2f, {-20, 0}));
  ASSERT_EQ(world.add_collider(9, ColliderDef::circle(1, {}, true)), 1u);
  add(4, BodyType::kinematic, {1, 0}, ColliderDef::circle(0.5f));
  add(2, BodyType::static_body, {-1, 0}, ColliderDef::box({0.5f, 0.5f}));
  EXPECT_EQ(step(), (std::vector<Contact>{{2, 0, 9, 1}, {4, 0, 9, 1}}));
}

TEST_F(Physics, MovingTriggerBeginsOnceWhenItReachesTarget) {
  add(1, BodyType::static_body, {10, 0}, ColliderDef::box({1, 1}));
  add(2, BodyType::kinematic, {0, 0}, ColliderDef::circle(0.25f, {}, true));
  ASSERT_TRUE(world.set_velocity(2, {30, 0}));  // one unit per step
  int first = -1;
  int count = 0;
  for (int i = 0; i < 20; ++i) {
    if (!step().empty()) {
      ++count;
      if (first < 0) first = i;
    }
  }
  // Edge at x = 9, bullet front at 1 * (i + 1) + 0.25: touches at step 8 (x = 9).
  EXPECT_EQ(first, 8);
  EXPECT_EQ(count, 1) << "passing through and out again is one contact";
}

TEST_F(Physics, LeavingAndComingBackIsANewContact) {
  add(1, BodyType::kinematic, {0, 0}, ColliderDef::circle(1, {}, true));
  add(2, BodyType::kinematic, {1, 0}, ColliderDef::circle(1));
  EXPECT_EQ(step().size(), 1u);
  ASSERT_TRUE(world.set_position(2, {10, 0}));
  EXPECT_TRUE(step().empty());
  ASSERT_TRUE(world.set_position(2, {1, 0}));
  EXPECT_EQ(step().size(), 1u);
}

TEST_F(Physics, DisabledCollidersAndBodiesTakeNoContacts) {
  struct Case {
    const char* name;
    bool disable_body;  // else the collider
  };
  for (const Case c : {Case{"inactive body", true}, Case{"disabled collider", false}}) {
    SCOPED_TRACE(c.name);
    PhysicsWorld2D w;
    ASSERT_TRUE(w.create(1, {.type = BodyType::kinematic}));
    ASSERT_TRUE(w.create(2, {.type = BodyType::kinematic, .position = {1, 0}}));
    w.add_collider(1, ColliderDef::circle(1, {}, true));
    w.add_collider(2, ColliderDef::circle(1));
    const auto disable = [&](bool off) {
      return c.disable_body ? w.set_body_enabled(2, !off) : w.set_collider_enabled(2, 0, !off);
    };

    ASSERT_TRUE(disable(true));
    w.step(kDt);
    EXPECT_TRUE(w.contacts_begun().empty()) << "disabled before the first contact";
    std::array<RayHit, 4> hits;
    EXPECT_EQ(w.ray_cast_all({5, 0}, {-1, 0}, 10, kAll, hits), 1u) << "only the trigger is left for rays";

    ASSERT_TRUE(disable(false));
    w.step(kDt);
    EXPECT_EQ(w.contacts_begun().size(), 1u) << "enabled while overlapping: the contact begins";

    // Off and on again between two steps still counts as a new contact.
    ASSERT_TRUE(disable(true));
    ASSERT_TRUE(disable(false));
    w.step(kDt);
    EXPECT_EQ(w.contacts_begun().size(), 1u);
    w.step(kDt);
    EXPECT_TRUE(w.contacts_begun().empty());
  }
}

TEST_F(Physics, DisabledBodyCollidersAddedWhileOffStayOff) {
  ASSERT_TRUE(world.create(1, {.type = BodyType::kinematic, .enabled = false}));
  world.add_collider(1, ColliderDef::circle(1, {}, true));
  add(2, BodyType::static_body, {0, 0}, ColliderDef::circle(1));
  EXPECT_TRUE(step().empty());
  ASSERT_TRUE(world.set_body_enabled(1, true));
  EXPECT_EQ(step().size(), 1u);
}

TEST_F(Physics, RemovedCollidersAndDestroyedBodiesLeaveNoStaleContacts) {
  add(1, BodyType::kinematic, {0, 0}, ColliderDef::circle(1, {}, true));
  add(2, BodyType::kinematic, {1, 0}, ColliderDef::circle(1));
  EXPECT_EQ(step().size(), 1u);

  // The bullet goes and another comes in its place in the same frame (its proxy id is reused):
  // that is a new contact, with the new body.
  ASSERT_TRUE(world.destroy(1));
  add(3, BodyType::kinematic, {0, 0}, ColliderDef::circle(1, {}, true));
  EXPECT_EQ(step(), (std::vector<Contact>{{2, 0, 3, 0}}));

  ASSERT_TRUE(world.remove_collider(2, 0));
  EXPECT_FALSE(world.set_collider_enabled(2, 0, true)) << "a removed index stays removed";
  EXPECT_EQ(world.add_collider(2, ColliderDef::circle(1)), 1u) << "indices are not reused";
  EXPECT_EQ(step(), (std::vector<Contact>{{2, 1, 3, 0}}));
  EXPECT_FALSE(world.contains(1));
  EXPECT_EQ(world.body_count(), 2u);
}

// --- motion --------------------------------------------------------------------------------------

TEST_F(Physics, FastBodiesMoveTheirFullVelocity) {
  // Box2D alone would clamp this bullet to 2 units per step.
  ASSERT_TRUE(world.create(1, {.type = BodyType::kinematic, .linear_velocity = {300, 0}}));
  ASSERT_TRUE(world.create(2, {.type = BodyType::dynamic, .linear_velocity = {0, -150}}));
  world.add_collider(2, ColliderDef::circle(0.5f));
  step(kDt);
  EXPECT_NEAR(world.position(1)->x, 10.0f, 1e-3f);
  EXPECT_NEAR(world.position(2)->y, -5.0f, 1e-3f);
  EXPECT_EQ(world.velocity(1), (Vec2{300, 0}));
}

TEST_F(Physics, SolidCollisionsObeyTheLayerMatrix) {
  for (bool collide : {true, false}) {
    SCOPED_TRACE(collide ? "layers collide" : "layers ignore each other");
    PhysicsWorld2D w;
    ASSERT_TRUE(w.set_layers_collide(1, 2, collide));
    ASSERT_TRUE(w.create(1, {.type = BodyType::static_body, .layer = 1}));
    w.add_collider(1, ColliderDef::box({0.5f, 10}));
    ASSERT_TRUE(w.create(2, {.type = BodyType::dynamic, .position = {-5, 0}, .linear_velocity = {10, 0}, .layer = 2}));
    w.add_collider(2, ColliderDef::circle(0.5f));
    for (int i = 0; i < 30; ++i) w.step(kDt);
    if (collide) {
      EXPECT_LT(w.position(2)->x, -0.9f) << "stopped by the wall";
    } else {
      EXPECT_GT(w.position(2)->x, 0.9f) << "passed through";
    }
  }
}

TEST_F(Physics, PlacementReadsBack) {
  ASSERT_TRUE(world.create(1, {.type = BodyType::kinematic, .position = {1, 2}, .angle = 0.5f}));
  EXPECT_EQ(world.position(1), (Vec2{1, 2}));
  EXPECT_FLOAT_EQ(*world.angle(1), 0.5f);
  ASSERT_TRUE(world.set_position(1, {-3, 4}));
  ASSERT_TRUE(world.set_angle(1, -1));
  ASSERT_TRUE(world.set_velocity(1, {0, 6}));
  EXPECT_EQ(world.position(1), (Vec2{-3, 4}));
  EXPECT_FLOAT_EQ(*world.angle(1), -1);
  EXPECT_EQ(world.velocity(1), (Vec2{0, 6}));
  EXPECT_EQ(world.position(99), std::nullopt);
}

// --- ray casts and overlaps ----------------------------------------------------------------------

class RayCast : public Physics {
 protected:
  RayCast() {
    // Along +x from the origin: a box the origin sits in, then a circle, a trigger box and a
    // rotated box on layer 2; one collider off the line.
    add(10, BodyType::static_body, {0, 0}, ColliderDef::box({1, 1}));
    add(20, BodyType::kinematic, {10, 0}, ColliderDef::circle(1));
    add(30, BodyType::static_body, {20, 0}, ColliderDef::box({2, 2}, {}, 0, true));
    add(40, BodyType::static_body, {30, 0}, ColliderDef::box({1, 1}, {}, 0.785398f), 2);
    add(50, BodyType::static_body, {15, 5}, ColliderDef::circle(1));
  }
  std::vector<RayHit> cast(Vec2 origin, Vec2 dir, float max, std::uint32_t mask, std::size_t capacity) {
    std::vector<RayHit> hits(capacity);
    hits.resize(world.ray_cast_all(origin, dir, max, mask, hits));
    return hits;
  }
  static std::vector<std::uint64_t> bodies(const std::vector<RayHit>& hits) {
    std::vector<std::uint64_t> ids;
    for (const RayHit& h : hits) ids.push_back(h.body);
    return ids;
  }
};

TEST_F(RayCast, HitsAreSortedWithTheContainingColliderFirst) {
  const auto hits = cast({0, 0}, {1, 0}, 100, kAll, 16);
  ASSERT_EQ(bodies(hits), (std::vector<std::uint64_t>{10, 20, 30, 40}));
  EXPECT_EQ(hits[0].distance, 0.0f);
  EXPECT_EQ(hits[0].point, (Vec2{0, 0}));
  EXPECT_EQ(hits[0].normal, (Vec2{-1, 0}));
  const float diagonal = std::sqrt(2.0f);
  const float expect[] = {0, 9, 18, 30 - diagonal};
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(hits[i].distance, expect[i], 1e-3f);
    EXPECT_NEAR(hits[i].fraction, expect[i] / 100, 1e-5f);
    EXPECT_NEAR(hits[i].point.x, expect[i], 1e-3f);
  }
  EXPECT_NEAR(hits[1].normal.x, -1, 1e-4f);
}

TEST_F(RayCast, MaskDistanceDirectionAndBuffer) {
  struct Case {
    const char* name;
    Vec2 origin, dir;
    float max;
    std::uint32_t mask;
    std::size_t capacity;
    std::vector<std::uint64_t> expect;
  };
  const Case cases[] = {
      {"layer 2 left out", {0, 0}, {1, 0}, 100, 1u << 0, 16, {10, 20, 30}},
      {"only layer 2", {0, 0}, {1, 0}, 100, 1u << 2, 16, {40}},
      {"short ray", {0, 0}, {1, 0}, 9.5f, kAll, 16, {10, 20}},
      {"zero length: only the containing collider", {0, 0}, {1, 0}, 0, kAll, 16, {10}},
      {"buffer of two keeps the nearest", {0, 0}, {1, 0}, 100, kAll, 2, {10, 20}},
      {"buffer of one keeps the containing collider", {0, 0}, {1, 0}, 100, kAll, 1, {10}},
      {"from the far end, backwards", {40, 0}, {-1, 0}, 100, kAll, 16, {40, 30, 20, 10}},
      {"origin inside a trigger", {20, 0}, {1, 0}, 100, kAll, 16, {30, 40}},
      {"direction is normalised for the caller", {0, 0}, {5, 0}, 9.5f, kAll, 16, {10, 20}},
      {"infinite length", {0, 0}, {0, 1}, std::numeric_limits<float>::infinity(), kAll, 16, {10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bodies(cast(c.origin, c.dir, c.max, c.mask, c.capacity)), c.expect);
  }
}

TEST_F(RayCast, SeesTeleportsAtOnce) {
  ASSERT_TRUE(world.set_position(50, {5, 0}));
  EXPECT_EQ(bodies(cast({0, 0}, {1, 0}, 7, kAll, 16)), (std::vector<std::uint64_t>{10, 50}));
}

TEST_F(RayCast, OverlapCircleFindsCollidersInRange) {
  std::vector<OverlapHit> found;
  EXPECT_EQ(world.overlap_circle({12, 2}, 3.5f, kAll, found), 2u);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].body, 20u);
  EXPECT_EQ(found[1].body, 50u);
  EXPECT_EQ(found[1].body_position, (Vec2{15, 5}));
  EXPECT_EQ(world.overlap_circle({30, 0}, 50, 1u << 2, found), 1u);
  EXPECT_EQ(world.overlap_circle({-100, 0}, 5, kAll, found), 0u);
  EXPECT_TRUE(found.empty());
}

// --- bad calls -----------------------------------------------------------------------------------

TEST_F(Physics, BadCallsAreRefusedWithOneWarningEach) {
  ASSERT_TRUE(world.create(1, {}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::array<RayHit, 2> hits;
  std::vector<OverlapHit> found;
  const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
      {"id taken", [&] { return world.create(1, {}); }},
      {"layer out of range", [&] { return world.create(2, {.layer = 32}); }},
      {"non-finite position", [&] { return world.create(3, {.position = {nan, 0}}); }},
      {"unknown body", [&] { return world.set_position(77, {0, 0}); }},
      {"unknown collider", [&] { return world.set_collider_enabled(1, 5, false); }},
      {"zero radius", [&] { return world.add_collider(1, ColliderDef::circle(0)).has_value(); }},
      {"flat box", [&] { return world.add_collider(1, ColliderDef::box({1, 0})).has_value(); }},
      {"NaN angle", [&] { return world.set_angle(1, nan); }},
      {"static body velocity", [&] { return world.set_velocity(1, {1, 0}); }},
      {"layer pair out of range", [&] { return world.set_layers_collide(0, 40, false); }},
      {"zero direction", [&] { return world.ray_cast_all({0, 0}, {0, 0}, 1, kAll, hits) != 0; }},
      {"negative overlap radius", [&] { return world.overlap_circle({0, 0}, -1, kAll, found) != 0; }},
      {"NaN dt", [&] { world.step(nan); return true; }},
  };
  for (const auto& [name, call] : cases) {
    SCOPED_TRACE(name);
    warnings.clear();
    const bool ok = call();
    EXPECT_EQ(warnings.size(), 1u);
    if (std::string(name) != "NaN dt") {
      EXPECT_FALSE(ok);
    }
  }
  EXPECT_EQ(world.body_count(), 1u);
}

}  // namespace
}  // namespace rb::physics2d

/*
 * Drives a PhysicsWorld2D through its public calls and checks the contacts, motion, ray casts,
 * overlaps and refusals that come back. Bodies usually go into the fixture's world through add(),
 * and step() advances time and hands back the contacts that began in that step. Changes to layers,
 * positions or enabled flags therefore show in contacts after the next step, while ray casts and
 * overlaps see them without one. Tests that need untouched layer settings or bodies for each case
 * build a local world instead. Expected values are worked out by hand from sizes and speeds,
 * except in the random field, which compares against a brute-force geometric check.
 */
#include "platform/physics2d/physics_world_2d.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace rb::physics2d {
namespace {

// Expected positions depend on this step length: a speed of 30 covers one unit per step, 3 covers
// 0.1 and 300 covers 10.
constexpr float kDt = 1.0f / 30.0f;
// Query mask with all 32 layer bits set, so a ray cast or overlap that uses it leaves out no
// layer.
constexpr std::uint32_t kAll = 0xFFFFFFFFu;

class Physics : public ::testing::Test {
 protected:
  Physics() {
    // The sink appends to the fixture's own vector, so a test can count the warnings of the calls
    // it just made or require that there were none.
    world.set_warning_sink([this](std::string_view line) { warnings.emplace_back(line); });
  }

  // A body with one collider; returns the collider index.
  std::uint32_t add(std::uint64_t id, BodyType type, Vec2 at, const ColliderDef& collider, std::uint32_t layer = 0) {
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failure
    // value_or(0) lets the test carry on with index 0 instead of reading an empty optional.
    BodyDef def;
    def.type = type;
    def.position = at;
    def.layer = layer;
    EXPECT_TRUE(world.create(id, def));
    const auto index = world.add_collider(id, collider);
    EXPECT_TRUE(index.has_value());
    return index.value_or(0);
  }

  // Returns a copy, so a result kept by the caller is not changed by a later step.
  std::vector<Contact> step(float dt = kDt) {
    world.step(dt);
    return world.contacts_begun();
  }

  PhysicsWorld2D world;
  std::vector<std::string> warnings;
};

// --- trigger contacts ---------------------------------------------------------------------------

struct PairCase {
  // One row of the table below. Side a becomes a circle and side b a box, placed so that they
  // overlap; the body types and trigger flags alone decide the outcome.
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
  // Ids keep growing, so a is smaller than b in each row. That matches the contact layout, which
  // puts the lower body id first.
  std::uint64_t next_id = 1;
  float x = 0;
  for (const PairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t a = next_id++;
    const std::uint64_t b = next_id++;
    add(a, c.type_a, {x, 0}, ColliderDef::circle(1.0f, {}, c.trigger_a));
    // The box reaches 1 unit to each side of x + 1.5, so its left edge at x + 0.5 lies half a unit
    // inside the circle, whose right edge is at x + 1.
    add(b, c.type_b, {x + 1.5f, 0}, ColliderDef::box({1.0f, 1.0f}, {}, 0, c.trigger_b));
    x += 50;  // far from the other cases
    // Bodies of earlier rows stay in the world and still overlap, so an exact match here also
    // shows that their contacts are not reported again.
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
    // Order within a pair must not matter, which is why the table holds both {3, 5} and {5, 3} for
    // the same two layers.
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
    // A new world per row, because switched-off pairs would otherwise carry over into the next
    // row.
    PhysicsWorld2D w;
    for (auto [a, b] : c.off) ASSERT_TRUE(w.set_layers_collide(a, b, false));
    BodyDef bullet{.type = BodyType::kinematic, .layer = c.layer_a};
    // The centres are 0.5 apart and the radii add up to 0.8, so the circles overlap and the layer
    // matrix is all that can prevent a contact.
    BodyDef target{.type = BodyType::kinematic, .position = {0.5f, 0}, .layer = c.layer_b};
    ASSERT_TRUE(w.create(1, bullet));
    ASSERT_TRUE(w.create(2, target));
    w.add_collider(1, ColliderDef::circle(0.3f, {}, true));
    w.add_collider(2, ColliderDef::circle(0.5f));
    w.step(kDt);
    EXPECT_EQ(w.contacts_begun().size(), c.expect_contact ? 1u : 0u);
    // The matrix must read the same in both directions, whichever order was used to switch the
    // pair off.
    EXPECT_EQ(w.layers_collide(c.layer_a, c.layer_b), c.expect_contact);
    EXPECT_EQ(w.layers_collide(c.layer_b, c.layer_a), c.expect_contact);
  }
}

TEST_F(Physics, MatrixAndLayerChangesApplyToOverlappingPairs) {
  // The circles stay 1 apart with radii adding up to 2 for the whole test. Each contact that
  // starts or ends is therefore caused by a filter change, not by movement.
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
  // Layer 2 was switched back on against layer 1 above, so returning there makes the pair valid
  // again and it counts as newly begun.
  ASSERT_TRUE(world.set_layer(2, 2));
  EXPECT_EQ(step(), (std::vector<Contact>{{1, 0, 2, 0}}));

  // A whole matrix: refused unless symmetric, and then nothing changes.
  std::array<std::uint32_t, kLayerCount> rows;
  // Row i holds one bit for each layer that layer i collides with. Clearing bit 2 in row 1 alone
  // makes 1 ignore 2 while 2 still collides with 1, which is the asymmetry that gets refused.
  rows.fill(kAll);
  rows[1] &= ~(1u << 2);
  EXPECT_FALSE(world.set_layer_matrix(rows));
  EXPECT_TRUE(world.layers_collide(1, 2));
  // Clearing the mirrored bit makes both rows agree, so the same array is now accepted.
  rows[2] &= ~(1u << 1);
  EXPECT_TRUE(world.set_layer_matrix(rows));
  EXPECT_FALSE(world.layers_collide(2, 1));
}

TEST_F(Physics, ContactsAreSortedAndNameColliders) {
  // Body 9 has two colliders; the trigger is the second.
  add(9, BodyType::kinematic, {0, 0}, ColliderDef::circle(0.2f, {-20, 0}));
  // The first collider sits 20 units to the left and touches nothing, so a contact naming index 0
  // for body 9 would point at the wrong collider.
  ASSERT_EQ(world.add_collider(9, ColliderDef::circle(1, {}, true)), 1u);
  add(4, BodyType::kinematic, {1, 0}, ColliderDef::circle(0.5f));
  add(2, BodyType::static_body, {-1, 0}, ColliderDef::box({0.5f, 0.5f}));
  // Body 9 was created first and owns the trigger, yet it comes second in both contacts: the lower
  // id leads inside a contact, and the list is ordered by it.
  EXPECT_EQ(step(), (std::vector<Contact>{{2, 0, 9, 1}, {4, 0, 9, 1}}));
}

TEST_F(Physics, MovingTriggerBeginsOnceWhenItReachesTarget) {
  add(1, BodyType::static_body, {10, 0}, ColliderDef::box({1, 1}));
  add(2, BodyType::kinematic, {0, 0}, ColliderDef::circle(0.25f, {}, true));
  ASSERT_TRUE(world.set_velocity(2, {30, 0}));  // one unit per step
  int first = -1;
  int count = 0;
  // Twenty steps carry the bullet to x = 20, well past the far side of the box at x = 11, so the
  // count covers entering, crossing and leaving.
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
  // With the circles 10 apart and radii adding up to 2, the next step finds the pair separated,
  // and that is what makes the return a new contact.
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
    // Both setters take an enabled flag, so the argument is inverted: disable(true) switches off
    // and disable(false) switches on again.
    const auto disable = [&](bool off) {
      return c.disable_body ? w.set_body_enabled(2, !off) : w.set_collider_enabled(2, 0, !off);
    };

    ASSERT_TRUE(disable(true));
    w.step(kDt);
    EXPECT_TRUE(w.contacts_begun().empty()) << "disabled before the first contact";
    std::array<RayHit, 4> hits;
    // The ray runs from x = 5 to x = -5 and crosses both circles. One hit means the disabled
    // collider is hidden from queries as well as from contacts.
    EXPECT_EQ(w.ray_cast_all({5, 0}, {-1, 0}, 10, kAll, hits), 1u) << "only the trigger is left for rays";

    ASSERT_TRUE(disable(false));
    w.step(kDt);
    EXPECT_EQ(w.contacts_begun().size(), 1u) << "enabled while overlapping: the contact begins";

    // Off and on again between two steps still counts as a new contact.
    ASSERT_TRUE(disable(true));
    ASSERT_TRUE(disable(false));
    w.step(kDt);
    EXPECT_EQ(w.contacts_begun().size(), 1u);
    // Nothing was toggled before this step, so the restarted contact must now be silent like any
    // continuing one.
    w.step(kDt);
    EXPECT_TRUE(w.contacts_begun().empty());
  }
}

TEST_F(Physics, DisabledBodyCollidersAddedWhileOffStayOff) {
  ASSERT_TRUE(world.create(1, {.type = BodyType::kinematic, .enabled = false}));
  // The collider is added while its body is off and must take over that state. The circles are
  // concentric, so a collider that started enabled would report a contact in the first step.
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
  // No step ran between the destroy and the new body, so a pair remembered under the reused proxy
  // would hide this contact or name body 1.
  EXPECT_EQ(step(), (std::vector<Contact>{{2, 0, 3, 0}}));

  ASSERT_TRUE(world.remove_collider(2, 0));
  EXPECT_FALSE(world.set_collider_enabled(2, 0, true)) << "a removed index stays removed";
  EXPECT_EQ(world.add_collider(2, ColliderDef::circle(1)), 1u) << "indices are not reused";
  // Body 3 has not moved, but its partner is now collider 1 of body 2, so the pair counts as new.
  EXPECT_EQ(step(), (std::vector<Contact>{{2, 1, 3, 0}}));
  EXPECT_FALSE(world.contains(1));
  // Bodies 2 and 3 are left: removing the last collider of body 2 did not remove the body itself.
  EXPECT_EQ(world.body_count(), 2u);
}

// --- motion --------------------------------------------------------------------------------------

TEST_F(Physics, FastBodiesMoveTheirFullVelocity) {
  // Box2D alone would clamp this bullet to 2 units per step.
  ASSERT_TRUE(world.create(1, {.type = BodyType::kinematic, .linear_velocity = {300, 0}}));
  // 150 / 30 gives 5 units down in one step. A downward pull of 10 would add about 0.01, outside
  // the tolerance, so the check also shows that no gravity acts on the body.
  ASSERT_TRUE(world.create(2, {.type = BodyType::dynamic, .linear_velocity = {0, -150}}));
  world.add_collider(2, ColliderDef::circle(0.5f));
  step(kDt);
  EXPECT_NEAR(world.position(1)->x, 10.0f, 1e-3f);
  EXPECT_NEAR(world.position(2)->y, -5.0f, 1e-3f);
  // The velocity must read back as it was set, whatever is done inside the step to get past the
  // clamp.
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
    // Thirty steps are one second, enough to go from x = -5 to x = 5 unhindered. A collision stops
    // the circle near x = -1, where its radius of 0.5 meets the wall face at -0.5; the limits of
    // 0.9 leave room for solver slack.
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
  // An unknown id reads as an empty optional, which callers can tell apart from a body standing at
  // the origin.
  EXPECT_EQ(world.position(99), std::nullopt);

  ASSERT_TRUE(world.set_transform(1, {7, 8}, 2));
  EXPECT_EQ(world.position(1), (Vec2{7, 8}));
  EXPECT_FLOAT_EQ(*world.angle(1), 2);

  // A static body takes zero velocity without complaint (the engine writes it every frame).
  ASSERT_TRUE(world.create(2, {}));
  EXPECT_TRUE(world.set_velocity(2, {0, 0}));
  EXPECT_TRUE(world.set_angular_velocity(2, 0));
  // Covers the whole test, so reading the unknown body 99 must be silent too, whereas writing to
  // an unknown body warns.
  EXPECT_TRUE(warnings.empty());
}

TEST_F(Physics, DynamicBodiesArrivingLaterStillMeetTheWalls) {
  // Walls and a moving kinematic body exist before any dynamic body does.
  add(1, BodyType::static_body, {0, 0}, ColliderDef::box({0.5f, 10}));
  add(2, BodyType::kinematic, {-20, 5}, ColliderDef::circle(0.5f));
  ASSERT_TRUE(world.set_velocity(2, {3, 0}));
  step();
  // 3 / 30 is 0.1 per step, so one step leads from -20 to -19.9. The later checks count on from
  // that value with 30 and then 31 more steps.
  EXPECT_NEAR(world.position(2)->x, -19.9f, 1e-4f);

  // The first dynamic body arrives after a step has already run. Walls and moving bodies made
  // before it must start to matter for it without being created again.
  add(3, BodyType::dynamic, {-5, 0}, ColliderDef::circle(0.5f));
  ASSERT_TRUE(world.set_velocity(3, {10, 0}));
  for (int i = 0; i < 30; ++i) step();
  EXPECT_LT(world.position(3)->x, -0.9f) << "stopped by the wall made before it";
  EXPECT_NEAR(world.position(2)->x, -19.9f + 30 * 0.1f, 1e-3f) << "the kinematic body kept its speed";

  // With the last dynamic body gone the kinematic one still moves and reports its velocity.
  ASSERT_TRUE(world.destroy(3));
  step();
  EXPECT_NEAR(world.position(2)->x, -19.9f + 31 * 0.1f, 1e-3f);
  EXPECT_EQ(world.velocity(2), (Vec2{3, 0}));
}

TEST_F(Physics, HugeAndFarAwayCollidersStillMeet) {
  // An arena-long wall is kept outside the cells; a body far outside the arena still works.
  add(1, BodyType::static_body, {0, 200}, ColliderDef::box({200, 1}));
  add(2, BodyType::kinematic, {150, 199}, ColliderDef::circle(0.5f, {}, true));
  // Floats near one million are 0.0625 apart, so the offset of 1 to the next body is kept exactly
  // and the two circles really overlap.
  add(3, BodyType::kinematic, {1e6f, -1e6f}, ColliderDef::circle(1, {}, true));
  add(4, BodyType::kinematic, {1e6f + 1, -1e6f}, ColliderDef::circle(1));
  // A trigger on purpose: it crosses the long wall of body 6, so what keeps that pair out of the
  // result is that both are static.
  add(5, BodyType::static_body, {0, -200}, ColliderDef::box({200, 1}, {}, 0, true));
  add(6, BodyType::static_body, {-150, 0}, ColliderDef::box({1, 200}));
  EXPECT_EQ(step(), (std::vector<Contact>{{1, 0, 2, 0}, {3, 0, 4, 0}}))
      << "two huge static colliders crossing do not report";
  std::array<RayHit, 4> hits;
  // Going up from (100, 0), the ray meets the wall's lower face at 200 - 1 = 199. The other
  // colliders lie away from x = 100.
  ASSERT_EQ(world.ray_cast_all({100, 0}, {0, 1}, 500, kAll, hits), 1u);
  EXPECT_EQ(hits[0].body, 1u);
  EXPECT_NEAR(hits[0].distance, 199, 1e-3f);
}

// The broad phase may never miss a pair or a hit: a random field of circles of many sizes (some
// spanning many cells, one huge) checked step by step against plain geometry.
TEST_F(Physics, RandomFieldAgreesWithPlainGeometry) {
  // A fixed seed repeats the same field on each run with the same standard library, so a failing
  // step number can be reproduced.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-60, 60);
  std::uniform_real_distribution<float> vel(-30, 30);
  std::uniform_real_distribution<float> small(0.1f, 3.0f);
  std::uniform_real_distribution<float> angle(0, 6.2831853f);
  struct Circle {
    std::uint64_t id;
    float r;
    bool trigger;
    bool fixed;
  };
  std::vector<Circle> circles;
  for (std::uint64_t id = 1; id <= 300; ++id) {
    // Body 1 is the huge circle and each tenth body is large; the rest range from 0.1 to 3. This
    // mixes colliders of very different reach in one field.
    const float r = id == 1 ? 25.0f : (id % 10 == 0 ? 6.0f : small(rng));
    const bool trigger = id % 3 != 0;
    const bool fixed = id % 7 == 0;  // static, like the arena's boxes
    BodyDef def{.type = fixed ? BodyType::static_body : BodyType::kinematic,
                .position = {pos(rng), pos(rng)},
                .linear_velocity = fixed ? Vec2{} : Vec2{vel(rng), vel(rng)}};
    ASSERT_TRUE(world.create(id, def));
    world.add_collider(id, ColliderDef::circle(r, {}, trigger));
    circles.push_back({id, r, trigger, fixed});
  }
  // Reference answer by testing each pair of circles, with the same exclusions as the table test:
  // two solids or two static bodies do not report. The lower id comes first and the set iterates
  // in order, which matches the order of contacts_begun().
  const auto touching = [&] {
    std::set<std::pair<std::uint64_t, std::uint64_t>> now;
    for (std::size_t i = 0; i < circles.size(); ++i) {
      for (std::size_t j = i + 1; j < circles.size(); ++j) {
        if (!circles[i].trigger && !circles[j].trigger) continue;
        if (circles[i].fixed && circles[j].fixed) continue;
        const Vec2 a = *world.position(circles[i].id);
        const Vec2 b = *world.position(circles[j].id);
        const float dx = a.x - b.x, dy = a.y - b.y, r = circles[i].r + circles[j].r;
        // Squared values avoid a square root, and circles that exactly touch count as overlapping.
        if (dx * dx + dy * dy <= r * r) now.insert({circles[i].id, circles[j].id});
      }
    }
    return now;
  };
  std::set<std::pair<std::uint64_t, std::uint64_t>> before;
  std::size_t begun_total = 0;
  for (int s = 0; s < 15; ++s) {
    SCOPED_TRACE("step " + std::to_string(s));
    world.step(kDt);
    // Must come after the step, because contacts are judged at the positions the bodies have moved
    // to.
    const auto now = touching();
    std::vector<Contact> expect;
    for (auto [a, b] : now) {
      // A pair touching in steps 3 and 4 is expected in step 3 alone. If it is apart in step 5 and
      // touches again in step 6, it is expected once more.
      if (before.count({a, b}) == 0) expect.push_back({a, 0, b, 0});
    }
    EXPECT_EQ(world.contacts_begun(), expect);
    begun_total += expect.size();
    before = now;

    for (int k = 0; k < 20; ++k) {
      const Vec2 o{pos(rng), pos(rng)};
      const float t = angle(rng);
      const Vec2 d{std::cos(t), std::sin(t)};
      const float length = 40;
      // Larger than the 300 circles, so no hit is cut off and a missing id is a real miss.
      std::array<RayHit, 400> hits;
      const std::size_t n = world.ray_cast_all(o, d, length, kAll, hits);
      std::set<std::uint64_t> got;
      for (std::size_t i = 0; i < n; ++i) {
        got.insert(hits[i].body);
        if (i > 0) {
          EXPECT_LE(hits[i - 1].distance, hits[i].distance);
        }
      }
      // Anything clearly on the ray must be there, anything clearly off it must not.
      for (const Circle& c : circles) {
        const Vec2 p = *world.position(c.id);
        // With origin (0, 0), direction (1, 0), centre (10, 3) and radius 5: along is 10, across
        // is 3, inside is about 5.44 (negative would mean the origin lies within the circle) and
        // entry is 10 - 4 = 6.
        const float along = (p.x - o.x) * d.x + (p.y - o.y) * d.y;
        const float across = std::fabs((p.x - o.x) * d.y - (p.y - o.y) * d.x);
        const float inside = std::hypot(p.x - o.x, p.y - o.y) - c.r;
        // The max keeps the root from turning into NaN when the line passes outside the circle.
        const float entry = along - std::sqrt(std::max(0.0f, c.r * c.r - across * across));
        // The margins of 1e-3 leave a narrow band around the outline and the ray's end where
        // neither hit nor miss is set, so rounding there may go either way.
        const bool hit = inside < -1e-3f || (across < c.r - 1e-3f && along > 0 && entry < length - 1e-3f);
        const bool miss = inside > 1e-3f && (across > c.r + 1e-3f || along < -1e-3f || entry > length + 1e-3f);
        if (hit) {
          EXPECT_EQ(got.count(c.id), 1u) << "missed circle " << c.id;
        }
        if (miss) {
          EXPECT_EQ(got.count(c.id), 0u) << "phantom circle " << c.id;
        }
      }
    }
  }
  // Guards against an empty success: with few contacts the comparisons above would agree without
  // proving much.
  EXPECT_GT(begun_total, 100u) << "the field should be busy";
}

// --- ray casts and overlaps ----------------------------------------------------------------------

class RayCast : public Physics {
 protected:
  // The tests of this fixture do not call step(), so colliders must be visible to queries as soon
  // as they are added.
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
    // The argument is evaluated before resize runs, so the cast gets the full capacity and the
    // vector then shrinks to the number of hits.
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
  // A ray that starts inside a shape has no surface to report, so the result is distance 0, the
  // origin as the point and a normal facing against the ray.
  EXPECT_EQ(hits[0].normal, (Vec2{-1, 0}));
  const float diagonal = std::sqrt(2.0f);
  // Centre minus reach: 10 - 1, 20 - 2, and 30 - 1.414 for the box turned by 45 degrees, whose
  // corner points at the ray.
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
  // Each row changes one input of the basic cast along x. The unnormalised row shows why scaling
  // matters: taken as it stands, {5, 0} with length 9.5 would reach x = 47.5 and also return 30
  // and 40.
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
  // The circle now starts at x = 4. The ray ends at 7, before body 20 at 9, and no step has run
  // since the move.
  ASSERT_TRUE(world.set_position(50, {5, 0}));
  EXPECT_EQ(bodies(cast({0, 0}, {1, 0}, 7, kAll, 16)), (std::vector<std::uint64_t>{10, 50}));
}

TEST_F(RayCast, OverlapCircleFindsCollidersInRange) {
  std::vector<OverlapHit> found;
  // Body 20 is 2.83 - 1 = 1.83 away and body 50 is 4.24 - 1 = 3.24, both within 3.5. The box of
  // body 30 begins at x = 18, 6 units away.
  EXPECT_EQ(world.overlap_circle({12, 2}, 3.5f, kAll, found), 2u);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].body, 20u);
  EXPECT_EQ(found[1].body, 50u);
  EXPECT_EQ(found[1].body_position, (Vec2{15, 5}));
  EXPECT_EQ(world.overlap_circle({30, 0}, 50, 1u << 2, found), 1u);
  EXPECT_EQ(world.overlap_circle({-100, 0}, 5, kAll, found), 0u);
  // The vector still held the hit of the previous query, so an empty result has to clear it as
  // well.
  EXPECT_TRUE(found.empty());
  // Shapes, not their bounding boxes: beside the tip of the turned box, then touching it.
  EXPECT_EQ(world.overlap_circle({31.2f, 1.2f}, 0.1f, kAll, found), 0u);
  EXPECT_EQ(world.overlap_circle({31.3f, 0}, 0.1f, kAll, found), 1u);
}

// --- bad calls -----------------------------------------------------------------------------------

TEST_F(Physics, BadCallsAreRefusedWithOneWarningEach) {
  ASSERT_TRUE(world.create(1, {}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::array<RayHit, 2> hits;
  std::vector<OverlapHit> found;
  // Each lambda tells whether its call seemed to succeed, so false is expected. step() returns
  // nothing; its lambda returns true and is left out of that check below.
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
    // Cleared per case, so the count belongs to this one call.
    warnings.clear();
    const bool ok = call();
    EXPECT_EQ(warnings.size(), 1u);
    if (std::string(name) != "NaN dt") {
      EXPECT_FALSE(ok);
    }
  }
  // The refused creations of bodies 2 and 3 must not leave a half-made body behind.
  EXPECT_EQ(world.body_count(), 1u);
}

}  // namespace
}  // namespace rb::physics2d

// Bullet behind the engine: bodies made and gone with their objects, resting contact, the ray
// query, moved transforms, and the same throw for the same inputs.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/physics3d/physics3d.h"

namespace rb {
namespace {

constexpr float kDt = 1.0f / 30;

struct PhysWorld {
  World w;
  World::Scope scope{w};
  Physics3D& phys = Physics3D::of(w);

  // A 20 x 1 x 20 floor whose top is at y = 0.
  GameObject* floor() {
    GameObject* g = w.create_object("floor");
    g->transform().set_position({0, -0.5f, 0});
    g->add_component<BoxCollider>()->size = {20, 1, 20};
    return g;
  }
  GameObject* box(Vec3 at, Vec3 scale = Vec3(1)) {
    GameObject* g = w.create_object("box");
    g->transform().set_position(at);
    g->transform().local_scale = scale;
    g->add_component<BoxCollider>();
    g->add_component<Rigidbody>();
    return g;
  }
  void run(float seconds) {
    for (int i = 0; i < int(seconds / kDt + 0.5f); ++i) w.step(kDt);
  }
};

TEST(Physics3D, BodiesFallAndRestOnTheFloorByShapeAndScale) {
  struct Case {
    const char* what;
    bool sphere;
    Vec3 scale;
    float rest_y;
  };
  const Case cases[] = {
      {"unit box rests on its half height", false, Vec3(1), 0.5f},
      {"box scaled twice rests twice as high", false, Vec3(2), 1.0f},
      {"sphere of radius 0.5 rests on its radius", true, Vec3(1), 0.5f},
  };
  for (const Case& c : cases) {
    PhysWorld p;
    p.floor();
    GameObject* g = p.w.create_object("body");
    g->transform().set_position({0, 4, 0});
    g->transform().local_scale = c.scale;
    // The body before the collider: the order of components must not matter.
    g->add_component<Rigidbody>();
    if (c.sphere) g->add_component<SphereCollider>();
    else g->add_component<BoxCollider>();
    p.run(4);
    EXPECT_NEAR(g->transform().position().y, c.rest_y, 0.03f) << c.what;
    EXPECT_LT(glm::length(g->get_component<Rigidbody>()->velocity()), 0.05f) << c.what;
  }
}

TEST(Physics3D, RayReturnsTheNearestHitAndItsCollider) {
  PhysWorld p;
  GameObject* ground = p.floor();
  GameObject* crate = p.w.create_object("crate");
  crate->transform().set_position({3, 1, 0});
  crate->add_component<BoxCollider>()->size = {2, 2, 2};

  RaycastHit3D down = p.phys.raycast({0, 10, 0}, {0, -1, 0});
  ASSERT_TRUE(down);
  EXPECT_EQ(&down.collider->game_object(), ground);
  EXPECT_NEAR(down.point.y, 0.0f, 1e-4f);
  EXPECT_NEAR(down.distance, 10.0f, 1e-3f);
  EXPECT_NEAR(down.normal.y, 1.0f, 1e-4f);

  RaycastHit3D onto_crate = p.phys.raycast({3, 10, 0}, {0, -1, 0});
  ASSERT_TRUE(onto_crate);
  EXPECT_EQ(&onto_crate.collider->game_object(), crate) << "the crate lies before the floor";
  EXPECT_NEAR(onto_crate.point.y, 2.0f, 1e-4f);

  EXPECT_FALSE(p.phys.raycast({0, 10, 0}, {0, 1, 0})) << "nothing above";
  EXPECT_FALSE(p.phys.raycast({0, 10, 0}, {0, -1, 0}, 5.0f)) << "the floor lies beyond the distance";
  EXPECT_FALSE(p.phys.raycast({0, 10, 0}, {0, 0, 0})) << "no direction, no hit";
}

TEST(Physics3D, BodiesGoWithTheirObjectsAndColliders) {
  PhysWorld p;
  p.floor();
  GameObject* a = p.box({0, 5, 0});
  GameObject* b = p.box({2, 5, 0});
  p.run(0.3f);
  ASSERT_EQ(p.phys.body_count(), 3u);
  ASSERT_GT(a->get_component<Rigidbody>()->velocity().y * -1, 1.0f) << "in flight";
  p.w.destroy(a);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 2u) << "a die destroyed mid-flight leaves no body";
  b->set_active(false);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 1u);
  EXPECT_FALSE(p.phys.raycast({2, 10, 0}, {0, -1, 0}, 9.2f)) << "an inactive object is not hit";
  b->set_active(true);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 2u);
}

TEST(Physics3D, AMovedTransformTeleportsItsBody) {
  PhysWorld p;
  p.floor();
  GameObject* a = p.box({0, 0.5f, 0});
  p.run(1);
  a->transform().set_position({5, 3, 5});
  p.w.step(kDt);
  const Vec3 at = a->transform().position();
  EXPECT_NEAR(at.x, 5, 1e-3f);
  EXPECT_NEAR(at.z, 5, 1e-3f);
  EXPECT_GT(at.y, 2.5f) << "it starts falling from where it was put";
  auto* rb = a->get_component<Rigidbody>();
  rb->set_velocity({0, 20, 0});
  p.w.step(kDt);
  EXPECT_GT(a->transform().position().y, 3.0f) << "a set velocity throws it";
}

// Four tumbling boxes from one start, twice: the same bytes.
uint64_t throw_hash() {
  PhysWorld p;
  p.floor();
  std::vector<GameObject*> boxes;
  for (int i = 0; i < 4; ++i) {
    GameObject* g = p.box({float(i) * 0.7f - 1, 3 + float(i), 0.3f * float(i)});
    g->transform().set_euler_angles({30.0f * float(i), 17.0f * float(i), 5});
    g->get_component<Rigidbody>()->set_velocity({float(i) - 1.5f, 2, 1});
    g->get_component<Rigidbody>()->set_angular_velocity({3, float(i), -2});
    boxes.push_back(g);
  }
  p.run(3);
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    h = (h ^ u) * 1099511628211ull;
  };
  for (GameObject* g : boxes) {
    const Vec3 v = g->transform().position();
    const Quat q = g->transform().rotation();
    for (float f : {v.x, v.y, v.z, q.w, q.x, q.y, q.z}) mix(f);
  }
  return h;
}

TEST(Physics3D, TheSameInputsGiveTheSameThrow) { EXPECT_EQ(throw_hash(), throw_hash()); }

}  // namespace
}  // namespace rb

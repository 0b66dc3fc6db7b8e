// Bullet behind the engine: bodies made and gone with their objects, resting contact, the ray
// query, moved transforms, and the same throw for the same inputs.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/physics3d/physics3d.h"
#include "platform/render/system/render_components.h"

namespace rb {
namespace {

constexpr float kDt = 1.0f / 30;

enum class Floor { box, mesh };

Quat turn_deg(float deg, Vec3 axis) { return glm::angleAxis(glm::radians(deg), axis); }

struct PhysWorld {
  World w;
  World::Scope scope{w};
  Physics3D& phys = Physics3D::of(w);

  // A 20 x 20 floor whose top passes through the origin, turned `tilt` degrees about z (a ramp):
  // a box one unit thick, or the built-in quad drawn there and collided as a mesh.
  GameObject* floor(Floor kind = Floor::box, float tilt = 0) {
    const Quat turn = turn_deg(tilt, {0, 0, 1});
    if (kind == Floor::mesh) return mesh_quad("floor", Vec3(0), turn, {20, 20});
    GameObject* g = w.create_object("floor");
    g->transform().set_position(turn * Vec3(0, -0.5f, 0));
    g->transform().set_rotation(turn);
    g->add_component<BoxCollider>()->size = {20, 1, 20};
    return g;
  }
  // The built-in quad (it stands in the xy plane) laid flat, `size` across x and z, then turned
  // by `turn`; a MeshCollider takes its triangles.
  GameObject* mesh_quad(const char* name, Vec3 at, Quat turn, Vec2 size) {
    register_render_types();
    GameObject* g = w.create_object(name);
    g->transform().set_position(at);
    g->transform().set_rotation(turn * turn_deg(90, {1, 0, 0}));
    g->transform().local_scale = {size.x, size.y, 1};
    g->add_component<MeshRenderer>()->mesh = "quad";
    g->add_component<MeshCollider>();
    return g;
  }
  // Warning lines that mention `text`.
  size_t warnings(std::string_view text) {
    size_t n = 0;
    for (const LogLine& l : w.log().lines()) n += l.level == LogLevel::warning && l.text.find(text) != std::string::npos;
    return n;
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
    float rest;  // height above the floor's top, along its normal
    Floor floor = Floor::box;
    float tilt = 0;     // degrees about z
    float drop = 4;     // start height
  };
  const Case cases[] = {
      {"unit box rests on its half height", false, Vec3(1), 0.5f},
      {"box scaled twice rests twice as high", false, Vec3(2), 1.0f},
      {"sphere of radius 0.5 rests on its radius", true, Vec3(1), 0.5f},
      {"unit box rests on a mesh floor", false, Vec3(1), 0.5f, Floor::mesh},
      {"box scaled twice rests on a mesh floor", false, Vec3(2), 1.0f, Floor::mesh},
      {"sphere rests on a mesh floor", true, Vec3(1), 0.5f, Floor::mesh},
      {"unit box settles on a face of a 15 degree mesh ramp (friction holds it)", false, Vec3(1), 0.5f, Floor::mesh,
       15, 1.5f},
  };
  for (const Case& c : cases) {
    PhysWorld p;
    p.floor(c.floor, c.tilt);
    const Vec3 up = turn_deg(c.tilt, {0, 0, 1}) * Vec3(0, 1, 0);
    GameObject* g = p.w.create_object("body");
    g->transform().set_position({0, c.drop, 0});
    g->transform().local_scale = c.scale;
    // The body before the collider: the order of components must not matter.
    g->add_component<Rigidbody>();
    if (c.sphere) g->add_component<SphereCollider>();
    else g->add_component<BoxCollider>();
    p.run(4);
    EXPECT_NEAR(glm::dot(g->transform().position(), up), c.rest, 0.03f) << c.what;
    EXPECT_LT(glm::length(g->get_component<Rigidbody>()->velocity()), 0.05f) << c.what;
  }
}

TEST(Physics3D, RayReturnsTheNearestHitAndItsCollider) {
  PhysWorld p;
  GameObject* ground = p.floor();
  GameObject* crate = p.w.create_object("crate");
  crate->transform().set_position({3, 1, 0});
  crate->add_component<BoxCollider>()->size = {2, 2, 2};
  // A mesh ramp rising 45 degrees towards +x around (-6, 2, 0), 4 long and 2 wide: points on it
  // are (-6, 2, 0) + t (c, c, 0) + (0, 0, z) for |t| <= 2, |z| <= 1, with c = cos 45.
  const float c45 = std::sqrt(0.5f);
  GameObject* ramp = p.mesh_quad("ramp", {-6, 2, 0}, turn_deg(45, {0, 0, 1}), {4, 2});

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

  // t = -1.5 lies on the ramp only by its scale (the quad is one unit across).
  RaycastHit3D onto_ramp = p.phys.raycast({-6 - 1.5f * c45, 10, 0.5f}, {0, -1, 0});
  ASSERT_TRUE(onto_ramp);
  EXPECT_EQ(&onto_ramp.collider->game_object(), ramp) << "the ramp lies before the floor";
  EXPECT_NEAR(onto_ramp.point.x, -6 - 1.5f * c45, 1e-4f);
  EXPECT_NEAR(onto_ramp.point.y, 2 - 1.5f * c45, 1e-4f);
  EXPECT_NEAR(onto_ramp.point.z, 0.5f, 1e-4f);
  EXPECT_NEAR(onto_ramp.distance, 8 + 1.5f * c45, 1e-3f);
  EXPECT_NEAR(glm::dot(onto_ramp.normal, Vec3(-c45, c45, 0)), 1.0f, 1e-4f) << "the normal faces the ray";
  RaycastHit3D past_ramp = p.phys.raycast({-6 - 2.2f * c45, 10, 0}, {0, -1, 0});
  ASSERT_TRUE(past_ramp);
  EXPECT_EQ(&past_ramp.collider->game_object(), ground) << "beyond the ramp's lower end";
  RaycastHit3D beside_ramp = p.phys.raycast({-6, 10, 1.2f}, {0, -1, 0});
  ASSERT_TRUE(beside_ramp);
  EXPECT_EQ(&beside_ramp.collider->game_object(), ground) << "beside the ramp";
  RaycastHit3D under_ramp = p.phys.raycast({-6, 0.5f, 0}, {0, 1, 0});
  ASSERT_TRUE(under_ramp);
  EXPECT_EQ(&under_ramp.collider->game_object(), ramp) << "a mesh is hit from either side";
  EXPECT_NEAR(under_ramp.point.y, 2.0f, 1e-4f);

  EXPECT_FALSE(p.phys.raycast({0, 10, 0}, {0, 1, 0})) << "nothing above";
  EXPECT_FALSE(p.phys.raycast({0, 10, 0}, {0, -1, 0}, 5.0f)) << "the floor lies beyond the distance";
  EXPECT_FALSE(p.phys.raycast({0, 10, 0}, {0, 0, 0})) << "no direction, no hit";
}

TEST(Physics3D, BodiesGoWithTheirObjectsAndColliders) {
  PhysWorld p;
  GameObject* ground = p.floor();
  GameObject* a = p.box({0, 5, 0});
  GameObject* b = p.box({2, 5, 0});
  GameObject* ramp = p.mesh_quad("ramp", {-5, 1, 0}, Quat(1, 0, 0, 0), {2, 2});
  auto hit_below = [&](Vec3 from) {
    RaycastHit3D h = p.phys.raycast(from, {0, -1, 0});
    return h ? &h.collider->game_object() : nullptr;
  };
  p.run(0.3f);
  ASSERT_EQ(p.phys.body_count(), 4u);
  ASSERT_EQ(hit_below({-5, 10, 0}), ramp);
  ASSERT_GT(a->get_component<Rigidbody>()->velocity().y * -1, 1.0f) << "in flight";
  p.w.destroy(a);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 3u) << "a die destroyed mid-flight leaves no body";
  b->set_active(false);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 2u);
  EXPECT_FALSE(p.phys.raycast({2, 10, 0}, {0, -1, 0}, 9.2f)) << "an inactive object is not hit";
  b->set_active(true);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 3u);

  ramp->get_component<MeshCollider>()->set_enabled(false);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 2u);
  EXPECT_EQ(hit_below({-5, 10, 0}), ground) << "a disabled mesh collider is not hit";
  ramp->get_component<MeshCollider>()->set_enabled(true);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 3u);
  EXPECT_EQ(hit_below({-5, 10, 0}), ramp);
  p.w.destroy(ramp);
  p.w.step(kDt);
  EXPECT_EQ(p.phys.body_count(), 2u) << "a destroyed mesh collider leaves no body";
  EXPECT_EQ(hit_below({-5, 10, 0}), ground);
}

TEST(Physics3D, AMeshColliderWithoutAMeshOrOnADynamicBodyWarnsOnce) {
  struct Case {
    const char* what;
    const char* mesh;  // the mesh renderer's mesh; null: no mesh renderer
    bool dynamic;
    bool body;  // a static body at the object, hit by a ray
    const char* warning;
  };
  const Case cases[] = {
      {"no mesh renderer: no body", nullptr, false, false, "no mesh to take triangles from"},
      {"a mesh renderer naming no built-in mesh: no body", "teapot", false, false, "no mesh to take triangles from"},
      {"a dynamic body: refused, it stays static where it was put", "quad", true, true, "stays static"},
  };
  for (const Case& c : cases) {
    PhysWorld p;
    register_render_types();
    GameObject* g = p.w.create_object("slab");
    g->transform().set_position({0, 3, 0});
    g->transform().set_rotation(turn_deg(90, {1, 0, 0}));
    g->transform().local_scale = {4, 4, 1};
    if (c.dynamic) g->add_component<Rigidbody>();
    if (c.mesh) g->add_component<MeshRenderer>()->mesh = c.mesh;
    g->add_component<MeshCollider>();
    p.run(1);
    RaycastHit3D hit = p.phys.raycast({0, 10, 0}, {0, -1, 0});
    p.run(0.5f);
    EXPECT_EQ(p.phys.body_count(), c.body ? 1u : 0u) << c.what;
    EXPECT_EQ(bool(hit), c.body) << c.what;
    if (hit) {
      EXPECT_NEAR(hit.point.y, 3.0f, 1e-4f) << c.what;
    }
    EXPECT_NEAR(g->transform().position().y, 3.0f, 1e-6f) << c.what;
    EXPECT_EQ(p.warnings("MeshCollider"), 1u) << c.what << ": one warning, however many steps and queries";
    EXPECT_EQ(p.warnings(c.warning), 1u) << c.what;
    EXPECT_EQ(p.warnings("'slab'"), 1u) << c.what << ": the warning names the object";
  }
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
uint64_t throw_hash(Floor floor) {
  PhysWorld p;
  p.floor(floor);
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

TEST(Physics3D, TheSameInputsGiveTheSameThrow) {
  for (Floor f : {Floor::box, Floor::mesh}) EXPECT_EQ(throw_hash(f), throw_hash(f)) << (f == Floor::mesh ? "mesh floor" : "box floor");
}

}  // namespace
}  // namespace rb

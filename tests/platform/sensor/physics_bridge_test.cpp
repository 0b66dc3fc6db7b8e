#include <gtest/gtest.h>

#include <functional>

#include "platform/physics2d/physics2d.h"
#include "platform/sensor/proximity_sensor.h"

using namespace rb;

namespace {

// Counts trigger-enter callbacks and remembers who touched it.
class Toucher : public Component {
 public:
  static void declare(Declare<Toucher>&) {}
  std::vector<std::string> touched;
  void on_trigger_enter_2d(Collider2D& other) override { touched.push_back(other.game_object().name); }
};

// The world gets its options from a lambda run in the member initialiser, because the content must
// be set before the world is constructed.
struct Bridge : ::testing::Test {
  World w{[] {
    WorldOptions o;
    o.content = std::make_shared<Content>(TEST_CONTENT_DIR);
    return o;
  }()};
  // Each body carries both a collider and a recorder, so either side of a contact can be checked.
  GameObject* body(const std::string& name, Vec2 at, const char* layer = "Default", float r = 1) {
    GameObject* go = w.create_object(name);
    go->set_layer(w.layer(layer));
    go->transform().local_position = {at.x, at.y, 0};
    go->add_component<CircleCollider2D>()->radius = r;
    go->add_component<Toucher>();
    return go;
  }
  std::vector<std::string>& touched(GameObject* go) { return go->get_component<Toucher>()->touched; }
};

}  // namespace

RB_COMPONENT(Toucher)

TEST_F(Bridge, TriggerEnterReachesBothObjectsOnceFilteredByTheLayerMatrix) {
  struct Case {
    const char* layer_a;
    const char* layer_b;
    bool contact;
  } cases[] = {{"Default", "Default", true}, {"PlayerMe", "Player", true}, {"PlayerMe", "PlayerMe", false}};
  for (auto& c : cases) {
    GameObject* a = body(std::string("a_") + c.layer_a, {0, 0}, c.layer_a);
    // The pair starts 50 apart and is stepped once, which shows that there is no contact before
    // the move. At 1.5 apart the two circles overlap.
    GameObject* b = body(std::string("b_") + c.layer_b, {50, 0}, c.layer_b);
    w.step(0.1f);
    EXPECT_TRUE(touched(a).empty());
    b->transform().local_position = {1.5f, 0, 0};
    w.step(0.1f);
    w.step(0.1f);  // staying in contact is not a new enter
    EXPECT_EQ(touched(a).size(), c.contact ? 1u : 0u) << c.layer_a << "/" << c.layer_b;
    EXPECT_EQ(touched(b).size(), c.contact ? 1u : 0u) << c.layer_a << "/" << c.layer_b;
    if (c.contact) {
      EXPECT_EQ(touched(a)[0], b->name);
    }
    // Both bodies are removed and the world stepped, so the next pair, placed at the same spots,
    // meets no leftovers.
    w.destroy(a);
    w.destroy(b);
    w.step(0.1f);
  }
}

TEST_F(Bridge, InactiveObjectsAndDisabledCollidersTakeNoContacts) {
  GameObject* a = body("a", {0, 0});
  GameObject* off = body("off", {30, 0});
  GameObject* disabled = body("disabled", {-30, 0});
  w.step(0.1f);
  off->set_active(false);
  disabled->get_component<CircleCollider2D>()->set_enabled(false);
  // Both bodies now overlap "a" by position, so only the inactive object and the disabled collider
  // can explain the missing contact.
  off->transform().local_position = {0.5f, 0, 0};
  disabled->transform().local_position = {-0.5f, 0, 0};
  w.step(0.1f);
  EXPECT_TRUE(touched(a).empty());
  // Back on while overlapping: that is a new contact.
  disabled->get_component<CircleCollider2D>()->set_enabled(true);
  w.step(0.1f);
  ASSERT_EQ(touched(a).size(), 1u);
  EXPECT_EQ(touched(a)[0], "disabled");
}

TEST_F(Bridge, RayCastReportsTheColliderHoldingItsOriginFirstThenByDistance) {
  // Radius 2 puts the ray's origin inside this circle, which is why it is reported first at
  // distance 0. The others are created out of order, far before near, so creation order cannot
  // pass for sorting by distance.
  body("start", {0, 0}, "Default", 2);
  body("far", {20, 0});
  body("near", {10, 0});
  body("wall", {5, 0}, "Wall");
  w.step(0.02f);
  RaycastHit2D hits[8];
  auto& phys = Physics2D::of(w);
  size_t n = phys.raycast_all({0, 0}, {1, 0}, 100, 0xffffffffu, hits);
  ASSERT_EQ(n, 4u);
  const char* order[] = {"start", "wall", "near", "far"};
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].collider->game_object().name, order[i]);
  EXPECT_FLOAT_EQ(hits[0].distance, 0);
  // Distance runs to the circle's edge, not its centre: 10 - 1 = 9.
  EXPECT_NEAR(hits[2].distance, 9, 1e-3);
  // A mask without "Wall", and a buffer of two: the nearest two that match.
  uint32_t mask = ~(1u << w.layer("Wall"));
  // Without the wall, three bodies match but the span holds two. The farthest is dropped, leaving
  // "start" and "near".
  n = phys.raycast_all({0, 0}, {1, 0}, 100, mask, std::span<RaycastHit2D>(hits, 2));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(hits[1].collider->game_object().name, "near");
}

TEST_F(Bridge, SensorReportsTheNearestDetectedObjectAndTheNearestWithATag) {
  GameObject* self = body("self", {0, 0});
  auto* sensor = self->add_component<ProximitySensor>();
  sensor->range = 10;
  body("box", {2, 0})->tag = "Box";
  body("p_far", {8, 0})->tag = "Player";
  body("p_near", {0, 5})->tag = "Player";
  body("p_out", {30, 0})->tag = "Player";
  w.step(0.02f);
  // The three are box at 2, p_near at 5 and p_far at 8. The sensor's own body is not counted, and
  // p_out at 30 is beyond the range of 10.
  EXPECT_EQ(sensor->detect(), 3u);
  EXPECT_EQ(sensor->nearest()->name, "box");
  EXPECT_EQ(sensor->nearest_with_tag("Player")->name, "p_near");
  EXPECT_EQ(sensor->nearest_with_tag("Hero"), nullptr);
}

// Bodies are written to the physics world only when their placement changed, or when physics
// itself may have moved them; each way a placement changes must still reach it.
TEST_F(Bridge, BodiesFollowTheirTransformsHoweverTheyMove) {
  GameObject* holder = w.create_object("holder");
  GameObject* child = body("child", {0, 0});
  child->transform().set_parent(&holder->transform(), false);
  GameObject* loose = body("loose", {50, 0});
  GameObject* spinner = body("spinner", {-50, 0});
  auto* rb = spinner->add_component<Rigidbody2D>();
  auto& phys = Physics2D::of(w);
  auto at = [&](Vec2 p) {
    std::vector<Collider2D*> found;
    phys.overlap_circle(p, 0.1f, 0xffffffffu, found);
    std::string names;
    for (Collider2D* c : found) names += c->game_object().name;
    return names;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    Vec2 probe;
    const char* expect;
  };
  std::vector<Step> steps = {
      {"first placement", [] {}, {0, 0}, "child"},
      {"nothing moved", [] {}, {50, 0}, "loose"},
      {"parent field written", [&] { holder->transform().local_position = {10, 0, 0}; }, {10, 0}, "child"},
      {"the old place is empty", [] {}, {0, 0}, ""},
      {"parent turned", [&] { holder->transform().local_rotation = quat_z_deg(90); }, {10, 0}, "child"},
      {"child offset under the turned parent", [&] { child->transform().local_position = {2, 0, 0}; }, {10, 2}, "child"},
      {"root set_position", [&] { loose->transform().set_position({60, 5, 0}); }, {60, 5}, "loose"},
      {"moved by its velocity", [&] { rb->velocity = {10, 0}; }, {-49, 0}, "spinner"},
      {"stopped", [&] { rb->velocity = {0, 0}; }, {-49, 0}, "spinner"},
  };
  for (const Step& s : steps) {
    s.change();
    w.step(0.1f);
    EXPECT_EQ(at(s.probe), s.expect) << s.what;
  }
  // Turned by physics alone (the angle is not written back), then stopped: the body takes the
  // transform's angle again, as it did before it turned.
  const uint64_t id = spinner->instance_id();
  rb->angular_velocity = 90;
  w.step(0.1f);
  w.step(0.1f);
  ASSERT_TRUE(phys.raw().angle(id).has_value());
  rb->angular_velocity = 0;
  w.step(0.1f);
  w.step(0.1f);
  EXPECT_NEAR(*phys.raw().angle(id), 0.0f, 1e-6f);
}

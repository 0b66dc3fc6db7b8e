// Index of this file
// [SECTION] state: bodies, colliders, broad-phase proxies, contact pairs
// [SECTION] bodies and colliders
// [SECTION] placement and motion
// [SECTION] layer matrix
// [SECTION] step and trigger contacts
// [SECTION] queries: ray casts and overlaps
//
// Two structures hold every collider:
// - the Box2D world holds bodies and the fixtures of solid colliders; it integrates velocities and
//   resolves solid collisions (filtered by the layer matrix);
// - our own broad phase (`grid`, cell_grid.h) holds one proxy per enabled collider of an enabled
//   body, solid or trigger. Trigger contacts, ray casts and overlap queries run against it.
// Box2D's own contact manager never sees triggers: it would only pair them with dynamic bodies,
// and kinematic bullets must touch kinematic avatars.
//
// A match has no dynamic bodies at all (avatars, heroes and bullets are kinematic, boxes static),
// and then Box2D has nothing to solve. So while the world holds no dynamic body, static and
// kinematic colliders get no Box2D fixtures, kinematic bodies are moved here by their velocity and
// Box2D is not stepped; that keeps its per-body island and timer work and its second broad phase
// out of the frame. The first dynamic body brings every solid fixture (and the kinematic
// velocities) into Box2D, and the last one to go takes them out again.
//
// Trigger contacts are found afresh every step: the touching pairs are listed, sorted, and compared
// with the last step's list; a pair that is new there has begun. Pairs are keyed by a serial number
// that a collider gets each time it enters the broad phase, so a collider switched off and on (or
// a destroyed bullet whose slot is reused at once) starts a new contact, and nothing has to be
// cleaned up when a collider goes. Layer or matrix changes apply at the next step by themselves.
#include "platform/physics2d/physics_world_2d.h"

#include "platform/physics2d/cell_grid.h"

#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace rb::physics2d {

namespace {

// Box2D clamps any body to b2_maxTranslation per step; a bullet crossing the arena in a few frames
// goes faster than that at 30 fps, so a step is cut into substeps short enough for the fastest
// body. The cap keeps a runaway velocity from stalling the frame.
constexpr float kSubstepTravel = 0.9f * b2_maxTranslation;
constexpr int kMaxSubsteps = 32;
constexpr int kVelocityIterations = 8;
constexpr int kPositionIterations = 3;
// Rays longer than this are cut here (the arena is 400 units across).
constexpr float kLongestRay = 1.0e6f;
// Box2D needs boxes with some area; anything thinner than its slop is a content mistake.
constexpr float kMinHalfExtent = b2_linearSlop;

bool finite(float v) { return std::isfinite(v); }
bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
b2Vec2 to_b2(Vec2 v) { return {v.x, v.y}; }
Vec2 from_b2(b2Vec2 v) { return {v.x, v.y}; }

b2BodyType to_b2(BodyType t) {
  switch (t) {
    case BodyType::static_body: return b2_staticBody;
    case BodyType::kinematic: return b2_kinematicBody;
    case BodyType::dynamic: return b2_dynamicBody;
  }
  return b2_staticBody;
}

}  // namespace

// [SECTION] state: bodies, colliders, broad-phase proxies, contact pairs

struct Body;

struct Collider {
  Body* body = nullptr;
  std::uint32_t index = 0;
  ColliderDef def;
  b2CircleShape circle;
  b2PolygonShape polygon;
  b2Fixture* fixture = nullptr;  // solid colliders only, while enabled
  std::int32_t proxy = -1;   // in the grid, while the collider and its body are enabled
  std::uint64_t serial = 0;  // new each time it enters the grid

  const b2Shape* shape() const {
    if (def.shape == ShapeKind::circle) return &circle;
    return &polygon;
  }
};

struct Body {
  std::uint64_t id = 0;
  BodyType type = BodyType::static_body;
  std::uint32_t layer = 0;
  bool enabled = true;
  b2Body* b2 = nullptr;
  // Kinematic bodies keep their own velocity: Box2D only holds it while it is being stepped.
  b2Vec2 velocity{0, 0};
  float angular_velocity = 0;
  // Removed colliders leave a null slot so the other indices stay valid.
  std::vector<std::unique_ptr<Collider>> colliders;
};

// Two colliders touching at the end of a step, keyed by their serials (lower first).
struct Touch {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  const Collider* a = nullptr;  // valid only during the step that listed it
  const Collider* b = nullptr;
};

struct PhysicsWorld2D::Impl final : b2ContactFilter {
  b2World world{b2Vec2(0.0f, 0.0f)};
  detail::CellGrid grid;
  std::uint64_t next_serial = 1;
  std::vector<Touch> touching;  // at the end of the last step, sorted by key
  std::vector<Touch> touching_now;
  std::unordered_map<std::uint64_t, std::unique_ptr<Body>> bodies;
  std::array<std::uint32_t, kLayerCount> matrix{};
  std::size_t dynamic_bodies = 0;  // Box2D is stepped while there is at least one
  std::vector<Contact> begun;
  std::function<void(std::string_view)> warn_sink;

  // Scratch buffers reused across queries (one query at a time, main thread).
  std::vector<RayHit> ray_hits;
  std::vector<const Collider*> ray_inside;

  Impl() {
    matrix.fill(0xFFFFFFFFu);
    world.SetContactFilter(this);
    world.SetAllowSleeping(true);
  }

  ~Impl() override { world.SetContactFilter(nullptr); }

  bool warn(const std::string& line) {
    if (warn_sink) warn_sink(line);
    return false;
  }

  Body* find(std::uint64_t id, const char* what) {
    auto it = bodies.find(id);
    if (it == bodies.end()) {
      warn(std::string("physics2d: ") + what + ": no body with id " + std::to_string(id));
      return nullptr;
    }
    return it->second.get();
  }

  const Body* find_quiet(std::uint64_t id) const {
    auto it = bodies.find(id);
    return it == bodies.end() ? nullptr : it->second.get();
  }

  Collider* find_collider(std::uint64_t id, std::uint32_t index, const char* what) {
    Body* body = find(id, what);
    if (body == nullptr) return nullptr;
    if (index >= body->colliders.size() || !body->colliders[index]) {
      warn(std::string("physics2d: ") + what + ": body " + std::to_string(id) + " has no collider " +
           std::to_string(index));
      return nullptr;
    }
    return body->colliders[index].get();
  }

  bool collide(std::uint32_t a, std::uint32_t b) const { return (matrix[a] >> b) & 1u; }

  // Box2D asks this for solid pairs only (triggers never become fixtures).
  bool ShouldCollide(b2Fixture* a, b2Fixture* b) override {
    auto* ca = reinterpret_cast<Collider*>(a->GetUserData().pointer);
    auto* cb = reinterpret_cast<Collider*>(b->GetUserData().pointer);
    return collide(ca->body->layer, cb->body->layer);
  }

  // --- proxies -------------------------------------------------------------------------------

  b2AABB aabb_of(const Collider& c) const {
    b2AABB box;
    c.shape()->ComputeAABB(&box, c.body->b2->GetTransform(), 0);
    return box;
  }

  bool wants_proxy(const Collider& c) const { return c.body->enabled && c.def.enabled; }

  void create_proxy(Collider& c) {
    if (c.proxy >= 0) return;
    c.proxy = grid.insert(aabb_of(c), &c, c.body->type == BodyType::static_body);
    c.serial = next_serial++;
  }

  void destroy_proxy(Collider& c) {
    if (c.proxy < 0) return;
    grid.remove(c.proxy);
    c.proxy = -1;
  }

  void sync_proxies(Body& body) {
    for (auto& c : body.colliders) {
      if (c && c->proxy >= 0) grid.move(c->proxy, aabb_of(*c));
    }
  }

  // After a layer or matrix change Box2D has to judge its solid pairs again; the trigger pairs
  // are judged afresh every step anyway.
  void refilter_everything() {
    for (auto& [id, body] : bodies) refilter(*body);
  }

  static void refilter(Body& body) {
    for (auto& c : body.colliders) {
      if (c && c->fixture != nullptr) c->fixture->Refilter();
    }
  }

  // --- fixtures ------------------------------------------------------------------------------

  bool box2d_active() const { return dynamic_bodies > 0; }

  void create_fixture(Collider& c) {
    if (c.def.is_trigger || !c.def.enabled || c.fixture != nullptr) return;
    if (c.body->type != BodyType::dynamic && !box2d_active()) return;
    b2FixtureDef fd;
    fd.shape = c.shape();
    fd.density = c.def.density;
    fd.friction = c.def.friction;
    fd.restitution = c.def.restitution;
    fd.userData.pointer = reinterpret_cast<std::uintptr_t>(&c);
    c.fixture = c.body->b2->CreateFixture(&fd);
  }

  void destroy_fixture(Collider& c) {
    if (c.fixture == nullptr) return;
    c.body->b2->DestroyFixture(c.fixture);
    c.fixture = nullptr;
  }

  // The first dynamic body arrived: Box2D needs everything solid, and the kinematic bodies'
  // velocities so that they push it properly.
  void enter_box2d() {
    for (auto& [id, body] : bodies) {
      for (auto& c : body->colliders) {
        if (c) create_fixture(*c);
      }
      if (body->type == BodyType::kinematic) {
        body->b2->SetLinearVelocity(body->velocity);
        body->b2->SetAngularVelocity(body->angular_velocity);
      }
    }
  }

  void leave_box2d() {
    for (auto& [id, body] : bodies) {
      for (auto& c : body->colliders) {
        if (c) destroy_fixture(*c);
      }
      if (body->type == BodyType::kinematic) {
        body->b2->SetLinearVelocity(b2Vec2_zero);
        body->b2->SetAngularVelocity(0);
      }
    }
  }

  // --- contacts ------------------------------------------------------------------------------

  bool pair_allowed(const Collider& a, const Collider& b) const {
    if (a.body == b.body) return false;
    if (!a.def.is_trigger && !b.def.is_trigger) return false;
    if (a.body->type == BodyType::static_body && b.body->type == BodyType::static_body) return false;
    return collide(a.body->layer, b.body->layer);
  }

  // Circles against circles are most of a match (bullets on avatars and heroes); they skip the
  // general distance routine.
  static bool shapes_touch(const Collider& a, const Collider& b) {
    const b2Transform& xa = a.body->b2->GetTransform();
    const b2Transform& xb = b.body->b2->GetTransform();
    if (a.def.shape == ShapeKind::circle && b.def.shape == ShapeKind::circle) {
      const b2Vec2 d = b2Mul(xa, a.circle.m_p) - b2Mul(xb, b.circle.m_p);
      const float r = a.circle.m_radius + b.circle.m_radius;
      return b2Dot(d, d) <= r * r;
    }
    return b2TestOverlap(a.shape(), 0, b.shape(), 0, xa, xb);
  }

  void update_contacts() {
    begun.clear();
    touching_now.clear();
    grid.for_each_pair([this](void* user_a, void* user_b) {
      const auto* a = static_cast<const Collider*>(user_a);
      const auto* b = static_cast<const Collider*>(user_b);
      if (!pair_allowed(*a, *b) || !shapes_touch(*a, *b)) return;
      if (a->serial > b->serial) std::swap(a, b);
      touching_now.push_back(Touch{a->serial, b->serial, a, b});
    });
    const auto by_key = [](const Touch& l, const Touch& r) { return std::tie(l.lo, l.hi) < std::tie(r.lo, r.hi); };
    std::sort(touching_now.begin(), touching_now.end(), by_key);
    // Walk both sorted lists: what is touching now and was not before has begun.
    auto old = touching.begin();
    for (const Touch& t : touching_now) {
      while (old != touching.end() && by_key(*old, t)) ++old;
      if (old != touching.end() && old->lo == t.lo && old->hi == t.hi) continue;
      Contact c{t.a->body->id, t.a->index, t.b->body->id, t.b->index};
      if (c.body_b < c.body_a) c = Contact{t.b->body->id, t.b->index, t.a->body->id, t.a->index};
      begun.push_back(c);
    }
    std::swap(touching, touching_now);
    // Game code sees contacts in a fixed order, so a seeded match plays the same every run.
    std::sort(begun.begin(), begun.end(), [](const Contact& l, const Contact& r) {
      return std::tie(l.body_a, l.collider_a, l.body_b, l.collider_b) <
             std::tie(r.body_a, r.collider_a, r.body_b, r.collider_b);
    });
  }
};

// [SECTION] bodies and colliders

PhysicsWorld2D::PhysicsWorld2D() : impl_(std::make_unique<Impl>()) {}
PhysicsWorld2D::~PhysicsWorld2D() = default;

void PhysicsWorld2D::set_warning_sink(std::function<void(std::string_view)> sink) {
  impl_->warn_sink = std::move(sink);
}

bool PhysicsWorld2D::create(std::uint64_t id, const BodyDef& def) {
  Impl& w = *impl_;
  if (w.bodies.count(id) != 0) return w.warn("physics2d: create: a body with id " + std::to_string(id) + " exists");
  if (def.layer >= kLayerCount)
    return w.warn("physics2d: create: layer " + std::to_string(def.layer) + " is out of range 0..31");
  if (!finite(def.position) || !finite(def.angle) || !finite(def.linear_velocity) || !finite(def.angular_velocity) ||
      !finite(def.linear_damping) || def.linear_damping < 0)
    return w.warn("physics2d: create: body " + std::to_string(id) + " has a non-finite or negative value");

  auto body = std::make_unique<Body>();
  body->id = id;
  body->type = def.type;
  body->layer = def.layer;
  body->enabled = def.enabled;

  b2BodyDef bd;
  bd.type = to_b2(def.type);
  bd.position = to_b2(def.position);
  bd.angle = def.angle;
  if (def.type == BodyType::kinematic) {
    body->velocity = to_b2(def.linear_velocity);
    body->angular_velocity = def.angular_velocity;
  }
  if (def.type == BodyType::dynamic || (def.type == BodyType::kinematic && w.box2d_active())) {
    bd.linearVelocity = to_b2(def.linear_velocity);
    bd.angularVelocity = def.angular_velocity;
  }
  bd.linearDamping = def.linear_damping;
  bd.fixedRotation = def.fixed_rotation;
  bd.enabled = def.enabled;
  bd.userData.pointer = reinterpret_cast<std::uintptr_t>(body.get());
  body->b2 = w.world.CreateBody(&bd);
  w.bodies.emplace(id, std::move(body));
  if (def.type == BodyType::dynamic && ++w.dynamic_bodies == 1) w.enter_box2d();
  return true;
}

bool PhysicsWorld2D::destroy(std::uint64_t id) {
  Impl& w = *impl_;
  Body* body = w.find(id, "destroy");
  if (body == nullptr) return false;
  for (auto& c : body->colliders) {
    if (c) w.destroy_proxy(*c);
  }
  w.world.DestroyBody(body->b2);  // takes its fixtures with it
  const bool was_dynamic = body->type == BodyType::dynamic;
  w.bodies.erase(id);
  if (was_dynamic && --w.dynamic_bodies == 0) w.leave_box2d();
  return true;
}

bool PhysicsWorld2D::contains(std::uint64_t id) const { return impl_->find_quiet(id) != nullptr; }

std::size_t PhysicsWorld2D::body_count() const { return impl_->bodies.size(); }

std::optional<std::uint32_t> PhysicsWorld2D::add_collider(std::uint64_t id, const ColliderDef& def) {
  Impl& w = *impl_;
  Body* body = w.find(id, "add_collider");
  if (body == nullptr) return std::nullopt;
  const std::string who = "physics2d: add_collider: body " + std::to_string(id) + ": ";
  if (!finite(def.offset) || !finite(def.angle) || !finite(def.density) || !finite(def.friction) ||
      !finite(def.restitution) || def.density < 0) {
    w.warn(who + "non-finite or negative value");
    return std::nullopt;
  }
  auto c = std::make_unique<Collider>();
  c->body = body;
  c->index = static_cast<std::uint32_t>(body->colliders.size());
  c->def = def;
  if (def.shape == ShapeKind::circle) {
    if (!finite(def.radius) || def.radius <= 0) {
      w.warn(who + "circle radius must be a positive number, got " + std::to_string(def.radius));
      return std::nullopt;
    }
    c->circle.m_radius = def.radius;
    c->circle.m_p = to_b2(def.offset);
  } else {
    if (!finite(def.half_extents) || def.half_extents.x < kMinHalfExtent || def.half_extents.y < kMinHalfExtent) {
      w.warn(who + "box half extents must be at least " + std::to_string(kMinHalfExtent) + ", got " +
             std::to_string(def.half_extents.x) + " x " + std::to_string(def.half_extents.y));
      return std::nullopt;
    }
    c->polygon.SetAsBox(def.half_extents.x, def.half_extents.y, to_b2(def.offset), def.angle);
  }
  Collider& ref = *c;
  body->colliders.push_back(std::move(c));
  w.create_fixture(ref);
  if (w.wants_proxy(ref)) w.create_proxy(ref);
  return ref.index;
}

bool PhysicsWorld2D::remove_collider(std::uint64_t id, std::uint32_t collider) {
  Impl& w = *impl_;
  Collider* c = w.find_collider(id, collider, "remove_collider");
  if (c == nullptr) return false;
  w.destroy_proxy(*c);
  w.destroy_fixture(*c);
  c->body->colliders[collider].reset();
  return true;
}

bool PhysicsWorld2D::set_collider_enabled(std::uint64_t id, std::uint32_t collider, bool enabled) {
  Impl& w = *impl_;
  Collider* c = w.find_collider(id, collider, "set_collider_enabled");
  if (c == nullptr) return false;
  if (c->def.enabled == enabled) return true;
  c->def.enabled = enabled;
  if (enabled) {
    w.create_fixture(*c);
    if (w.wants_proxy(*c)) w.create_proxy(*c);
  } else {
    w.destroy_proxy(*c);
    w.destroy_fixture(*c);
  }
  return true;
}

// [SECTION] placement and motion

bool PhysicsWorld2D::set_transform(std::uint64_t id, Vec2 position, float radians) {
  Impl& w = *impl_;
  if (!finite(position) || !finite(radians))
    return w.warn("physics2d: set_transform: non-finite placement for body " + std::to_string(id));
  Body* body = w.find(id, "set_transform");
  if (body == nullptr) return false;
  b2Body* b = body->b2;
  // The engine writes every object's placement before each step; most have not moved.
  if (b->GetPosition() == to_b2(position) && b->GetAngle() == radians) return true;
  b->SetTransform(to_b2(position), radians);
  b->SetAwake(true);
  w.sync_proxies(*body);
  return true;
}

bool PhysicsWorld2D::set_position(std::uint64_t id, Vec2 position) {
  Impl& w = *impl_;
  if (!finite(position)) return w.warn("physics2d: set_position: non-finite position for body " + std::to_string(id));
  Body* body = w.find(id, "set_position");
  if (body == nullptr) return false;
  return set_transform(id, position, body->b2->GetAngle());
}

std::optional<Vec2> PhysicsWorld2D::position(std::uint64_t id) const {
  const Body* body = impl_->find_quiet(id);
  if (body == nullptr) return std::nullopt;
  return from_b2(body->b2->GetPosition());
}

bool PhysicsWorld2D::set_angle(std::uint64_t id, float radians) {
  Impl& w = *impl_;
  if (!finite(radians)) return w.warn("physics2d: set_angle: non-finite angle for body " + std::to_string(id));
  Body* body = w.find(id, "set_angle");
  if (body == nullptr) return false;
  return set_transform(id, from_b2(body->b2->GetPosition()), radians);
}

std::optional<float> PhysicsWorld2D::angle(std::uint64_t id) const {
  const Body* body = impl_->find_quiet(id);
  if (body == nullptr) return std::nullopt;
  return body->b2->GetAngle();
}

bool PhysicsWorld2D::set_velocity(std::uint64_t id, Vec2 units_per_second) {
  Impl& w = *impl_;
  if (!finite(units_per_second))
    return w.warn("physics2d: set_velocity: non-finite velocity for body " + std::to_string(id));
  Body* body = w.find(id, "set_velocity");
  if (body == nullptr) return false;
  // Zero is what a static body has anyway; the engine writes it every frame for static bodies.
  if (body->type == BodyType::static_body) {
    if (units_per_second.x == 0 && units_per_second.y == 0) return true;
    return w.warn("physics2d: set_velocity: body " + std::to_string(id) + " is static and cannot move");
  }
  if (body->type == BodyType::kinematic) body->velocity = to_b2(units_per_second);
  if (body->type == BodyType::dynamic || w.box2d_active()) body->b2->SetLinearVelocity(to_b2(units_per_second));
  return true;
}

std::optional<Vec2> PhysicsWorld2D::velocity(std::uint64_t id) const {
  const Body* body = impl_->find_quiet(id);
  if (body == nullptr) return std::nullopt;
  if (body->type == BodyType::kinematic) return from_b2(body->velocity);
  return from_b2(body->b2->GetLinearVelocity());
}

bool PhysicsWorld2D::set_angular_velocity(std::uint64_t id, float radians_per_second) {
  Impl& w = *impl_;
  if (!finite(radians_per_second))
    return w.warn("physics2d: set_angular_velocity: non-finite value for body " + std::to_string(id));
  Body* body = w.find(id, "set_angular_velocity");
  if (body == nullptr) return false;
  if (body->type == BodyType::static_body) {
    if (radians_per_second == 0) return true;
    return w.warn("physics2d: set_angular_velocity: body " + std::to_string(id) + " is static and cannot turn");
  }
  if (body->type == BodyType::kinematic) body->angular_velocity = radians_per_second;
  if (body->type == BodyType::dynamic || w.box2d_active()) body->b2->SetAngularVelocity(radians_per_second);
  return true;
}

bool PhysicsWorld2D::set_body_enabled(std::uint64_t id, bool enabled) {
  Impl& w = *impl_;
  Body* body = w.find(id, "set_body_enabled");
  if (body == nullptr) return false;
  if (body->enabled == enabled) return true;
  body->enabled = enabled;
  body->b2->SetEnabled(enabled);
  for (auto& c : body->colliders) {
    if (!c) continue;
    if (w.wants_proxy(*c)) {
      w.create_proxy(*c);
    } else {
      w.destroy_proxy(*c);
    }
  }
  return true;
}

std::optional<bool> PhysicsWorld2D::body_enabled(std::uint64_t id) const {
  const Body* body = impl_->find_quiet(id);
  if (body == nullptr) return std::nullopt;
  return body->enabled;
}

bool PhysicsWorld2D::set_layer(std::uint64_t id, std::uint32_t layer) {
  Impl& w = *impl_;
  if (layer >= kLayerCount) return w.warn("physics2d: set_layer: layer " + std::to_string(layer) + " is out of range 0..31");
  Body* body = w.find(id, "set_layer");
  if (body == nullptr) return false;
  if (body->layer == layer) return true;
  body->layer = layer;
  Impl::refilter(*body);
  return true;
}

// [SECTION] layer matrix

bool PhysicsWorld2D::set_layers_collide(std::uint32_t layer_a, std::uint32_t layer_b, bool collide) {
  Impl& w = *impl_;
  if (layer_a >= kLayerCount || layer_b >= kLayerCount)
    return w.warn("physics2d: set_layers_collide: layers " + std::to_string(layer_a) + ", " + std::to_string(layer_b) +
                  " must be in 0..31");
  if (w.collide(layer_a, layer_b) == collide) return true;
  if (collide) {
    w.matrix[layer_a] |= 1u << layer_b;
    w.matrix[layer_b] |= 1u << layer_a;
  } else {
    w.matrix[layer_a] &= ~(1u << layer_b);
    w.matrix[layer_b] &= ~(1u << layer_a);
  }
  w.refilter_everything();
  return true;
}

bool PhysicsWorld2D::layers_collide(std::uint32_t layer_a, std::uint32_t layer_b) const {
  if (layer_a >= kLayerCount || layer_b >= kLayerCount) return false;
  return impl_->collide(layer_a, layer_b);
}

bool PhysicsWorld2D::set_layer_matrix(const std::array<std::uint32_t, kLayerCount>& rows) {
  Impl& w = *impl_;
  for (std::uint32_t a = 0; a < kLayerCount; ++a) {
    for (std::uint32_t b = a + 1; b < kLayerCount; ++b) {
      if (((rows[a] >> b) & 1u) != ((rows[b] >> a) & 1u))
        return w.warn("physics2d: set_layer_matrix: not symmetric at layers " + std::to_string(a) + " and " +
                      std::to_string(b) + "; matrix unchanged");
    }
  }
  if (rows == w.matrix) return true;
  w.matrix = rows;
  w.refilter_everything();
  return true;
}

// [SECTION] step and trigger contacts

void PhysicsWorld2D::step(float dt) {
  Impl& w = *impl_;
  if (!finite(dt) || dt < 0) {
    w.warn("physics2d: step: dt must be a finite number >= 0, got " + std::to_string(dt));
    w.begun.clear();
    return;
  }
  if (dt > 0 && !w.box2d_active()) {
    // Only static and kinematic bodies: move the kinematic ones ourselves, exactly v * dt.
    for (auto& [id, body] : w.bodies) {
      if (body->type != BodyType::kinematic || !body->enabled) continue;
      if (body->velocity.x == 0 && body->velocity.y == 0 && body->angular_velocity == 0) continue;
      b2Body* b = body->b2;
      b->SetTransform(b->GetPosition() + dt * body->velocity, b->GetAngle() + dt * body->angular_velocity);
      w.sync_proxies(*body);
    }
  } else if (dt > 0) {
    float fastest = 0;
    for (b2Body* b = w.world.GetBodyList(); b != nullptr; b = b->GetNext()) {
      if (b->GetType() != b2_staticBody && b->IsAwake() && b->IsEnabled())
        fastest = std::max(fastest, b->GetLinearVelocity().Length());
    }
    const int substeps = std::clamp(static_cast<int>(std::ceil(fastest * dt / kSubstepTravel)), 1, kMaxSubsteps);
    const float h = dt / static_cast<float>(substeps);
    for (int i = 0; i < substeps; ++i) w.world.Step(h, kVelocityIterations, kPositionIterations);

    // Bring the trigger proxies of everything that moved up to date. Sleeping and static bodies
    // have not moved (teleports sync at once).
    for (auto& [id, body] : w.bodies) {
      b2Body* b = body->b2;
      if (body->type == BodyType::static_body || !body->enabled || !b->IsAwake()) continue;
      w.sync_proxies(*body);
    }
  }
  w.update_contacts();
}

const std::vector<Contact>& PhysicsWorld2D::contacts_begun() const { return impl_->begun; }

// [SECTION] queries: ray casts and overlaps

std::size_t PhysicsWorld2D::ray_cast_all(Vec2 origin, Vec2 direction, float max_distance, std::uint32_t layer_mask,
                                         std::span<RayHit> out) {
  Impl& w = *impl_;
  const float len = std::hypot(direction.x, direction.y);
  if (!finite(origin) || !finite(direction) || !(len > 0) || std::isnan(max_distance) || max_distance < 0) {
    w.warn("physics2d: ray_cast_all: needs a finite origin, a non-zero direction and a max distance >= 0");
    return 0;
  }
  if (out.empty()) return 0;
  direction = {direction.x / len, direction.y / len};
  max_distance = std::min(max_distance, kLongestRay);
  const auto in_mask = [layer_mask](const Collider& c) { return ((layer_mask >> c.body->layer) & 1u) != 0; };

  // Box2D's shape ray casts skip a shape that contains the start point; the bullet test needs
  // exactly that collider, so the origin gets a point query first.
  w.ray_inside.clear();
  const b2Vec2 p1 = to_b2(origin);
  b2AABB point;
  point.lowerBound = p1;
  point.upperBound = p1;
  w.grid.query(point, [&](void* user) {
    const auto* c = static_cast<const Collider*>(user);
    if (in_mask(*c) && c->shape()->TestPoint(c->body->b2->GetTransform(), p1)) w.ray_inside.push_back(c);
  });
  std::sort(w.ray_inside.begin(), w.ray_inside.end(), [](const Collider* l, const Collider* r) {
    return std::tie(l->body->id, l->index) < std::tie(r->body->id, r->index);
  });

  w.ray_hits.clear();
  if (max_distance > 0) {
    b2RayCastInput input;
    input.p1 = p1;
    input.p2 = {origin.x + direction.x * max_distance, origin.y + direction.y * max_distance};
    input.maxFraction = 1.0f;
    w.grid.ray(input.p1, input.p2, [&](void* user) {
      const auto* c = static_cast<const Collider*>(user);
      if (!in_mask(*c)) return;
      if (std::find(w.ray_inside.begin(), w.ray_inside.end(), c) != w.ray_inside.end()) return;
      b2RayCastOutput hit_out;
      if (!c->shape()->RayCast(&hit_out, input, c->body->b2->GetTransform(), 0)) return;
      RayHit hit;
      hit.body = c->body->id;
      hit.collider = c->index;
      hit.fraction = hit_out.fraction;
      hit.distance = hit_out.fraction * max_distance;
      hit.point = {origin.x + direction.x * hit.distance, origin.y + direction.y * hit.distance};
      hit.normal = from_b2(hit_out.normal);
      w.ray_hits.push_back(hit);
    });
  }

  std::size_t n = 0;
  for (const Collider* c : w.ray_inside) {
    if (n == out.size()) return n;
    RayHit hit;
    hit.body = c->body->id;
    hit.collider = c->index;
    hit.point = origin;
    hit.normal = {-direction.x, -direction.y};
    out[n++] = hit;
  }
  const std::size_t keep = std::min(out.size() - n, w.ray_hits.size());
  const auto nearer = [](const RayHit& l, const RayHit& r) {
    return std::tie(l.distance, l.body, l.collider) < std::tie(r.distance, r.body, r.collider);
  };
  std::partial_sort(w.ray_hits.begin(), w.ray_hits.begin() + static_cast<std::ptrdiff_t>(keep), w.ray_hits.end(), nearer);
  std::copy_n(w.ray_hits.begin(), keep, out.begin() + static_cast<std::ptrdiff_t>(n));
  return n + keep;
}

std::size_t PhysicsWorld2D::overlap_circle(Vec2 center, float radius, std::uint32_t layer_mask,
                                           std::vector<OverlapHit>& out) {
  Impl& w = *impl_;
  out.clear();
  if (!finite(center) || !finite(radius) || radius < 0) {
    w.warn("physics2d: overlap_circle: needs a finite centre and a radius >= 0");
    return 0;
  }
  b2CircleShape circle;
  circle.m_radius = radius;
  b2Transform xf;
  xf.SetIdentity();
  xf.p = to_b2(center);
  b2AABB box;
  box.lowerBound = {center.x - radius, center.y - radius};
  box.upperBound = {center.x + radius, center.y + radius};
  w.grid.query(box, [&](void* user) {
    const auto* c = static_cast<const Collider*>(user);
    if (((layer_mask >> c->body->layer) & 1u) == 0) return;
    if (b2TestOverlap(&circle, 0, c->shape(), 0, xf, c->body->b2->GetTransform()))
      out.push_back(OverlapHit{c->body->id, c->index, from_b2(c->body->b2->GetPosition())});
  });
  std::sort(out.begin(), out.end(), [](const OverlapHit& l, const OverlapHit& r) {
    return std::tie(l.body, l.collider) < std::tie(r.body, r.collider);
  });
  return out.size();
}

}  // namespace rb::physics2d

#include "platform/physics3d/physics3d.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/render/system/render_service.h"

namespace rb {

namespace {
btVector3 bv(Vec3 v) { return {v.x, v.y, v.z}; }
Vec3 gv(const btVector3& v) { return {v.x(), v.y(), v.z()}; }
btQuaternion bq(Quat q) { return {q.x, q.y, q.z, q.w}; }
Quat gq(const btQuaternion& q) { return Quat(q.w(), q.x(), q.y(), q.z()); }

constexpr float kMaxSubStep = 1.0f / 120.0f;  // seconds; dice at 100 units/s need fine steps
constexpr int kMaxSubSteps = 16;

bool same_place(Vec3 a, Vec3 b, Quat qa, Quat qb) {
  constexpr float eps = 1e-5f;
  return glm::all(glm::lessThan(glm::abs(a - b), Vec3(eps))) && std::abs(std::abs(glm::dot(qa, qb)) - 1.0f) < eps;
}
}  // namespace

struct Physics3D::Impl {
  struct Body {
    Ref<GameObject> object;
    Ref<Collider3D> collider;
    Ref<Rigidbody> rigidbody;
    // A mesh collider's triangles, scaled and offset, which its shape reads for its whole life:
    // declared before the shape so they go after it.
    std::vector<btScalar> mesh_vertices;  // x, y, z per vertex
    std::vector<int> mesh_indices;        // three per triangle
    std::unique_ptr<btTriangleIndexVertexArray> mesh;
    std::unique_ptr<btCollisionShape> shape;
    std::unique_ptr<btCollisionShape> child;  // the offset shape inside a compound
    std::unique_ptr<btRigidBody> body;
    bool dynamic = false, kinematic = false;
    Vec3 written_pos{0};
    Quat written_rot{1, 0, 0, 0};
  };

  World& world;
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld dynamics{&dispatcher, &broadphase, &solver, &config};
  std::vector<std::unique_ptr<Body>> bodies;           // in the order they entered
  std::unordered_map<const Collider3D*, Body*> by_collider;
  std::unordered_map<const GameObject*, Body*> by_object;
  std::vector<Ref<Collider3D>> pending;

  explicit Impl(World& w) : world(w) { dynamics.setGravity({0, -9.81f, 0}); }
  ~Impl() {
    for (auto& b : bodies) dynamics.removeRigidBody(b->body.get());
  }

  void create(Collider3D& c) {
    GameObject& go = c.game_object();
    if (by_collider.count(&c)) return;
    if (by_object.count(&go)) {
      world.log().warning("Physics3D: '" + go.path() + "' has a second collider; one body per object, this one is ignored");
      return;
    }
    auto b = std::make_unique<Body>();
    b->object = &go;
    b->collider = &c;
    Rigidbody* rb = go.get_component<Rigidbody>();
    b->rigidbody = rb;
    b->kinematic = rb && rb->is_kinematic;
    b->dynamic = rb && !rb->is_kinematic && rb->mass > 0;

    const Vec3 scale = go.transform().lossy_scale();
    if (c.shape() == Collider3D::Shape::mesh) {
      if (!take_mesh(*b, go, c.center, scale)) {
        world.log().warning("Physics3D: '" + go.path() +
                            "' has a MeshCollider but no mesh to take triangles from; give it a MeshRenderer "
                            "naming a built-in mesh (cube, board, piece, quad). It makes no body");
        return;
      }
      if (b->dynamic) {
        world.log().warning("Physics3D: '" + go.path() +
                            "' has a MeshCollider on a dynamic Rigidbody; a triangle mesh cannot move under "
                            "forces, so it stays static. Use a box or sphere collider, or make the body kinematic");
        b->dynamic = false;
      }
    } else {
      const Vec3 ext = c.scaled_extent(scale);
      std::unique_ptr<btCollisionShape> base;
      if (c.shape() == Collider3D::Shape::sphere) base = std::make_unique<btSphereShape>(std::max(ext.x, 1e-3f));
      else base = std::make_unique<btBoxShape>(bv(glm::max(ext, Vec3(1e-3f))));
      b->shape = offset(std::move(base), c.center * scale, *b);
    }

    const float mass = b->dynamic ? rb->mass : 0.0f;
    btVector3 inertia(0, 0, 0);
    if (mass > 0) b->shape->calculateLocalInertia(mass, inertia);
    btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, b->shape.get(), inertia);
    b->written_pos = go.transform().position();
    b->written_rot = go.transform().rotation();
    info.m_startWorldTransform = btTransform(bq(b->written_rot), bv(b->written_pos));
    info.m_friction = c.friction;
    info.m_restitution = c.restitution;
    info.m_rollingFriction = b->dynamic ? 0.002f : 0.0f;
    if (rb) {
      info.m_linearDamping = std::clamp(rb->linear_damping, 0.0f, 1.0f);
      info.m_angularDamping = std::clamp(rb->angular_damping, 0.0f, 1.0f);
    }
    b->body = std::make_unique<btRigidBody>(info);
    b->body->setUserPointer(b.get());
    if (b->kinematic) {
      b->body->setCollisionFlags(b->body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
      b->body->setActivationState(DISABLE_DEACTIVATION);
    }
    dynamics.addRigidBody(b->body.get());
    if (b->dynamic) {
      if (!rb->use_gravity) {
        b->body->setFlags(b->body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
        b->body->setGravity({0, 0, 0});
      }
      b->body->setLinearVelocity(bv(rb->velocity_));
      b->body->setAngularVelocity(bv(rb->angular_velocity_));
    }
    by_collider[&c] = b.get();
    by_object[&go] = b.get();
    bodies.push_back(std::move(b));
  }

  // A shape moved off the body's origin by `by` (world units) sits inside a compound; the body
  // keeps both.
  static std::unique_ptr<btCollisionShape> offset(std::unique_ptr<btCollisionShape> base, Vec3 by, Body& b) {
    if (by == Vec3(0)) return base;
    auto compound = std::make_unique<btCompoundShape>();
    btTransform local;
    local.setIdentity();
    local.setOrigin(bv(by));
    compound->addChildShape(local, base.get());
    b.child = std::move(base);
    return compound;
  }

  // The triangles of the mesh the object draws, copied into the body with the object's scale and
  // the collider's offset baked in (a tree over scaled vertices is exact, a scaled tree is not).
  // False when the object draws no mesh or one without a whole triangle.
  bool take_mesh(Body& b, GameObject& go, Vec3 center, Vec3 scale) {
    const MeshRenderer* mr = go.get_component<MeshRenderer>();
    if (!mr) return false;
    const render::Mesh* m = RenderService::of(world).builtin_mesh(mr->mesh, mr->picture);
    if (!m) return false;
    const render::Submesh all = m->submesh(render::Mesh::whole);
    const size_t n = all.index_count / 3 * 3;
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i)
      if (m->indices[all.first_index + i] >= m->vertices.size()) return false;
    b.mesh_vertices.reserve(m->vertices.size() * 3);
    for (const render::MeshVertex& v : m->vertices) {
      const Vec3 p = (v.position + center) * scale;
      b.mesh_vertices.insert(b.mesh_vertices.end(), {p.x, p.y, p.z});
    }
    b.mesh_indices.reserve(n);
    for (size_t i = 0; i < n; ++i) b.mesh_indices.push_back(int(m->indices[all.first_index + i]));
    b.mesh = std::make_unique<btTriangleIndexVertexArray>(int(n / 3), b.mesh_indices.data(), int(3 * sizeof(int)),
                                                          int(m->vertices.size()), b.mesh_vertices.data(),
                                                          int(3 * sizeof(btScalar)));
    b.shape = std::make_unique<btBvhTriangleMeshShape>(b.mesh.get(), true);
    return true;
  }

  void remove(const Collider3D& c) {
    pending.erase(std::remove_if(pending.begin(), pending.end(), [&](const Ref<Collider3D>& p) { return p.get() == &c || !p; }),
                  pending.end());
    auto it = by_collider.find(&c);
    if (it == by_collider.end()) return;
    Body* b = it->second;
    dynamics.removeRigidBody(b->body.get());
    by_collider.erase(it);
    for (auto o = by_object.begin(); o != by_object.end(); ++o)
      if (o->second == b) {
        by_object.erase(o);
        break;
      }
    bodies.erase(std::find_if(bodies.begin(), bodies.end(), [&](auto& p) { return p.get() == b; }));
  }

  Body* of(const GameObject& go) {
    auto it = by_object.find(&go);
    return it == by_object.end() ? nullptr : it->second;
  }

  void flush() {
    if (pending.empty()) return;
    std::vector<Ref<Collider3D>> now;
    now.swap(pending);
    for (auto& r : now)
      if (Collider3D* c = r.get(); c && c->is_active_and_enabled() && !c->game_object().destroy_pending()) create(*c);
  }

  // Objects that game code moved since the last step go where their transform says.
  void sync_in() {
    for (auto& b : bodies) {
      GameObject* go = b->object.get();
      if (!go) continue;
      const Vec3 p = go->transform().position();
      const Quat q = go->transform().rotation();
      if (same_place(p, b->written_pos, q, b->written_rot)) continue;
      btTransform t(bq(q), bv(p));
      b->body->setWorldTransform(t);
      b->body->setInterpolationWorldTransform(t);
      b->written_pos = p;
      b->written_rot = q;
      if (b->dynamic) b->body->activate(true);
      else dynamics.updateSingleAabb(b->body.get());
    }
  }

  void sync_out() {
    for (auto& b : bodies) {
      if (!b->dynamic || !b->body->isActive()) continue;
      GameObject* go = b->object.get();
      if (!go) continue;
      const btTransform& t = b->body->getWorldTransform();
      go->transform().set_position(gv(t.getOrigin()));
      go->transform().set_rotation(glm::normalize(gq(t.getRotation())));
      b->written_pos = go->transform().position();
      b->written_rot = go->transform().rotation();
    }
  }
};

// ---- components -----------------------------------------------------------------------------------

void Collider3D::on_enable() { Physics3D::of(world()).enable(*this); }
void Collider3D::on_disable() { Physics3D::of(world()).remove(*this); }
void Collider3D::on_destroy() { Physics3D::of(world()).remove(*this); }

Vec3 Rigidbody::velocity() const {
  auto* p = world().service<Physics3D>();
  if (p) {
    p->flush();
    if (auto* b = p->impl_->of(game_object()); b && b->dynamic) return gv(b->body->getLinearVelocity());
  }
  return velocity_;
}

void Rigidbody::set_velocity(Vec3 v) {
  velocity_ = v;
  auto& p = Physics3D::of(world());
  p.flush();
  if (auto* b = p.impl_->of(game_object()); b && b->dynamic) {
    b->body->setLinearVelocity(bv(v));
    b->body->activate(true);
  }
}

Vec3 Rigidbody::angular_velocity() const {
  auto* p = world().service<Physics3D>();
  if (p) {
    p->flush();
    if (auto* b = p->impl_->of(game_object()); b && b->dynamic) return gv(b->body->getAngularVelocity());
  }
  return angular_velocity_;
}

void Rigidbody::set_angular_velocity(Vec3 w) {
  angular_velocity_ = w;
  auto& p = Physics3D::of(world());
  p.flush();
  if (auto* b = p.impl_->of(game_object()); b && b->dynamic) {
    b->body->setAngularVelocity(bv(w));
    b->body->activate(true);
  }
}

void Rigidbody::set_rotation(Quat q) {
  // The next step (or query) sees the moved transform and turns the body with it.
  transform().set_rotation(q);
}

bool Rigidbody::is_sleeping() const {
  auto* p = world().service<Physics3D>();
  if (!p) return false;
  auto* b = p->impl_->of(game_object());
  return b && b->dynamic && !b->body->isActive();
}

// ---- service --------------------------------------------------------------------------------------

Physics3D::Physics3D(World& w) : impl_(std::make_unique<Impl>(w)) {}
Physics3D::~Physics3D() = default;

Physics3D& Physics3D::of(World& w) {
  if (auto* p = w.service<Physics3D>()) return *p;
  return w.add_service(std::make_unique<Physics3D>(w));
}

void Physics3D::enable(Collider3D& c) { impl_->pending.push_back(&c); }
void Physics3D::remove(Collider3D& c) { impl_->remove(c); }
void Physics3D::flush() { impl_->flush(); }

void Physics3D::physics_step(float dt) {
  impl_->flush();
  if (!(dt > 0)) return;
  impl_->sync_in();
  const int n = std::clamp(int(std::ceil(dt / kMaxSubStep - 1e-4f)), 1, kMaxSubSteps);
  const float h = dt / float(n);
  for (int i = 0; i < n; ++i) impl_->dynamics.stepSimulation(h, 0);
  impl_->sync_out();
}

RaycastHit3D Physics3D::raycast(Vec3 origin, Vec3 direction, float max_distance) {
  RaycastHit3D hit;
  const float len = glm::length(direction);
  if (!(len > 0) || !(max_distance > 0)) return hit;
  impl_->flush();
  impl_->sync_in();
  const Vec3 dir = direction / len;
  const btVector3 from = bv(origin), to = bv(origin + dir * max_distance);
  btCollisionWorld::ClosestRayResultCallback cb(from, to);
  impl_->dynamics.rayTest(from, to, cb);
  if (!cb.hasHit() || !cb.m_collisionObject) return hit;
  auto* b = static_cast<Impl::Body*>(cb.m_collisionObject->getUserPointer());
  if (!b) return hit;
  hit.collider = b->collider.get();
  hit.point = gv(cb.m_hitPointWorld);
  hit.normal = gv(cb.m_hitNormalWorld);
  hit.distance = cb.m_closestHitFraction * max_distance;
  return hit;
}

Vec3 Physics3D::gravity() const { return gv(impl_->dynamics.getGravity()); }
void Physics3D::set_gravity(Vec3 g) { impl_->dynamics.setGravity(bv(g)); }
size_t Physics3D::body_count() const { return size_t(impl_->dynamics.getNumCollisionObjects()); }

RB_COMPONENT(BoxCollider)
RB_COMPONENT(SphereCollider)
RB_COMPONENT(MeshCollider)
RB_COMPONENT(Rigidbody)

}  // namespace rb

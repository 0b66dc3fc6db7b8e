// 3D rigid-body physics on Bullet for the dice board: collider and body components, the per-world
// service that steps them in the frame's physics phase, and the camera ray query.
//
// The world is y up, x right, z forward, in the engine's units (a die is one unit across).
//
// One body per object: the object's collider (box, sphere or mesh) gives the shape, a Rigidbody on
// the same object makes it move (mass > 0, not kinematic); a collider alone is static. A second
// collider on one object is refused with a warning. A body is made at the first physics step or
// query after its collider was enabled (so the Rigidbody may be added before or after the
// collider), and goes at once when the collider is disabled or destroyed: a die destroyed in
// mid-flight leaves nothing behind in the physics world.
//
// Transforms are the truth for placement: before each step, an object that game code moved since
// the last step (set_Begin puts a die back, say) is teleported there; after the step, moving
// bodies write their placement back. Kinematic bodies follow their transform every step.
//
// Determinism: the step is split into sub-steps of at most 1/120 s computed from dt alone (no
// carried remainder), bodies enter Bullet in the order their colliders were enabled, and every
// world owns its own Bullet world and solver. The same seed and fixed dt give the same throw.
//
// Plain Bullet (collision + dynamics, no threads, no files): it builds for the browser as it is.
#pragma once

#include <memory>
#include <vector>

#include "platform/core/world.h"

namespace rb {

class Physics3D;

class Collider3D : public Component {
 public:
  Vec3 center{0, 0, 0};   // local offset of the shape, units before the object's scale
  float friction = 0.6f;
  float restitution = 0.2f;  // bounciness, 0..1

  static void declare(Declare<Collider3D>& d) {
    d.field("center", &Collider3D::center)
        .field("friction", &Collider3D::friction)
        .field("restitution", &Collider3D::restitution);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;

  enum class Shape { box, sphere, mesh };
  virtual Shape shape() const = 0;
  // Half extents (box) or radius in x (sphere), scaled by the object's scale; a mesh has none.
  virtual Vec3 scaled_extent(Vec3 scale) const = 0;
};

class BoxCollider : public Collider3D {
 public:
  Vec3 size{1, 1, 1};  // units, before the object's scale
  static void declare(Declare<BoxCollider>& d) { d.base<Collider3D>().field("size", &BoxCollider::size); }
  Shape shape() const override { return Shape::box; }
  Vec3 scaled_extent(Vec3 s) const override { return glm::abs(size * s) * 0.5f; }
};

class SphereCollider : public Collider3D {
 public:
  float radius = 0.5f;  // units, before the object's (largest) scale
  static void declare(Declare<SphereCollider>& d) {
    d.base<Collider3D>().field("radius", &SphereCollider::radius);
  }
  Shape shape() const override { return Shape::sphere; }
  Vec3 scaled_extent(Vec3 s) const override {
    const float k = std::max({std::abs(s.x), std::abs(s.y), std::abs(s.z)});
    return Vec3(radius * k);
  }
};

// The triangles of the mesh the object draws (its MeshRenderer's), scaled by the object's scale and
// moved by `center`: a floor, a ramp or a wall of any shape. Static only: Bullet's triangle-mesh
// tree cannot move under forces, so with a dynamic Rigidbody the collider warns once and stays
// put (a kinematic one still moves it). No mesh renderer, or one naming no mesh: one warning and
// no body. The triangles are copied when the body is made; a later change of the mesh is not seen.
class MeshCollider : public Collider3D {
 public:
  static void declare(Declare<MeshCollider>& d) { d.base<Collider3D>(); }
  Shape shape() const override { return Shape::mesh; }
  Vec3 scaled_extent(Vec3) const override { return Vec3(0); }
};

class Rigidbody : public Component {
 public:
  float mass = 1.0f;            // kg; 0 or less makes the body static
  bool is_kinematic = false;    // moved by its transform only, pushes dynamic bodies
  bool use_gravity = true;
  float linear_damping = 0.05f;   // fraction of velocity lost per second
  float angular_damping = 0.1f;

  static void declare(Declare<Rigidbody>& d) {
    d.field("mass", &Rigidbody::mass)
        .field("is_kinematic", &Rigidbody::is_kinematic)
        .field("use_gravity", &Rigidbody::use_gravity)
        .field("linear_damping", &Rigidbody::linear_damping)
        .field("angular_damping", &Rigidbody::angular_damping);
  }

  // Velocities in world units per second and radians per second about each world axis. Set
  // before the body exists, they are its starting motion.
  Vec3 velocity() const;
  void set_velocity(Vec3 v);
  Vec3 angular_velocity() const;
  void set_angular_velocity(Vec3 w);
  // Turns the body (and its object) at once.
  void set_rotation(Quat q);
  bool is_sleeping() const;

 private:
  friend class Physics3D;
  Vec3 velocity_{0, 0, 0};
  Vec3 angular_velocity_{0, 0, 0};
};

struct RaycastHit3D {
  Collider3D* collider = nullptr;
  Vec3 point{0, 0, 0};
  Vec3 normal{0, 0, 0};
  float distance = 0;
  Transform* transform() const { return collider ? &collider->transform() : nullptr; }
  explicit operator bool() const { return collider != nullptr; }
};

class Physics3D : public Service {
 public:
  explicit Physics3D(World& w);
  ~Physics3D() override;
  static Physics3D& of(World& w);  // created on first use

  void physics_step(float dt) override;

  // The nearest collider along the ray within `max_distance`; an empty hit when there is none.
  RaycastHit3D raycast(Vec3 origin, Vec3 direction, float max_distance = 1000.0f);

  Vec3 gravity() const;
  void set_gravity(Vec3 g);
  size_t body_count() const;  // bodies in the Bullet world (tests: nothing leaks)

 private:
  friend class Collider3D;
  friend class Rigidbody;
  struct Impl;
  void enable(Collider3D& c);
  void remove(Collider3D& c);
  void flush();
  std::unique_ptr<Impl> impl_;
};

}  // namespace rb

// The engine side of 2D physics: body and collider components, the per-world physics service that
// steps them in the frame and delivers trigger-enter callbacks, and the queries game code uses.
//
// A collider's size follows its object's scale as it was when the collider was enabled.
//
// Transforms are the truth for placement: just before each physics step every collider object's
// world position and rotation are copied into its body; bodies with a velocity then write their
// new position back. Queries (ray casts, overlaps) see the placement of the last physics step, so
// a query costs no syncing of thousands of bodies.
#pragma once

#include <span>
#include <unordered_map>
#include <vector>

#include "platform/core/world.h"
#include "platform/physics2d/physics_world_2d.h"

namespace rb {

class Rigidbody2D;

// How a body moves; the values read in content as 0, 1, 2.
enum class BodyKind { static_body = 0, kinematic = 1, dynamic = 2 };

class Collider2D : public Component {
 public:
  bool is_trigger = true;
  Vec2 offset{0, 0};

  static void declare(Declare<Collider2D>& d) {
    d.field("is_trigger", &Collider2D::is_trigger).field("offset", &Collider2D::offset);
  }
  void on_enable() override;
  void on_disable() override;
  void on_destroy() override;
  // The object whose body holds this collider (its own object).
  GameObject& attached() const { return game_object(); }

 protected:
  friend class Physics2D;
  virtual physics2d::ColliderDef shape_def() const = 0;
  uint32_t index_ = 0;
  bool registered_ = false;
  bool enabled_in_physics_ = false;
  physics2d::ColliderDef registered_def_;  // what the body holds; re-made when fields change
  Vec3 scale_{1, 1, 1};                    // the object's scale when the collider was enabled
};

class CircleCollider2D : public Collider2D {
 public:
  float radius = 0.5f;  // units, before the object's scale
  static void declare(Declare<CircleCollider2D>& d) {
    d.base<Collider2D>().field("radius", &CircleCollider2D::radius);
  }

 protected:
  physics2d::ColliderDef shape_def() const override;
};

class BoxCollider2D : public Collider2D {
 public:
  Vec2 size{1, 1};  // units, before the object's scale
  static void declare(Declare<BoxCollider2D>& d) { d.base<Collider2D>().field("size", &BoxCollider2D::size); }

 protected:
  physics2d::ColliderDef shape_def() const override;
};

class Rigidbody2D : public Component {
 public:
  BodyKind body_type = BodyKind::kinematic;
  Vec2 velocity{0, 0};  // units per second
  float angular_velocity = 0;  // degrees per second

  static void declare(Declare<Rigidbody2D>& d) {
    d.field("body_type", &Rigidbody2D::body_type)
        .field("velocity", &Rigidbody2D::velocity)
        .field("angular_velocity", &Rigidbody2D::angular_velocity);
  }
};

struct RaycastHit2D {
  Collider2D* collider = nullptr;
  Vec2 point{0, 0};
  Vec2 normal{0, 0};
  float distance = 0;
  float fraction = 0;
  Transform* transform() const { return collider ? &collider->transform() : nullptr; }
  explicit operator bool() const { return collider != nullptr; }
};

class Physics2D : public Service {
 public:
  explicit Physics2D(World& w);
  static Physics2D& of(World& w);  // the world's physics, created on first use

  void physics_step(float dt) override;

  // Hits along the ray nearest first, a collider containing the origin first of all; fills `out`
  // and returns the count. Layer mask bits are layer indexes.
  size_t raycast_all(Vec2 origin, Vec2 direction, float distance, uint32_t layer_mask,
                     std::span<RaycastHit2D> out);
  RaycastHit2D raycast(Vec2 origin, Vec2 direction, float distance, uint32_t layer_mask);
  // Colliders overlapping a circle; each object once.
  void overlap_circle(Vec2 centre, float radius, uint32_t layer_mask, std::vector<Collider2D*>& out);

  // The physics world itself. Placements are the transforms' to give: a body placed here is
  // written over only once its transform moves.
  physics2d::PhysicsWorld2D& raw() { return phys_; }
  size_t contacts_last_step() const { return contacts_last_; }

 private:
  friend class Collider2D;
  struct Body {
    Ref<GameObject> object;
    std::vector<Ref<Collider2D>> colliders;  // by collider index
    Ref<Rigidbody2D> body;  // the object's Rigidbody2D, if any, found once
    // The placement last written to the physics world: the transform's stamp then, and whether
    // the body was left with nothing to move it (no velocity, not dynamic). Most of a room
    // stands still or moves only by its own code, so a body whose transform kept its stamp and
    // that physics did not move is not written again.
    uint64_t synced_stamp = 0;
    bool still = false;
    size_t components_seen = 0;  // the object's component count when last searched for a Rigidbody2D
    int64_t synced_layer = -1;     // the layer and the enabled state last written (-1: none yet)
    int synced_enabled = -1;
  };
  void add(Collider2D& c);
  void set_enabled(Collider2D& c, bool on);
  void remove(Collider2D& c);
  void sync_in();
  void refresh_shape(Collider2D& c, Body& body);
  void sync_out();
  Collider2D* collider_of(uint64_t body, uint32_t index) const;

  physics2d::PhysicsWorld2D phys_;
  std::unordered_map<uint64_t, Body> bodies_;
  std::vector<physics2d::RayHit> ray_buf_;
  std::vector<physics2d::OverlapHit> overlap_buf_;
  size_t contacts_last_ = 0;
};

}  // namespace rb

// The arena's 2D physics: bodies keyed by the caller's object ids, circle and box colliders,
// trigger contacts filtered by a 32x32 layer matrix, ray casts and circle overlap queries.
//
// The arena is seen from above, so there is no gravity. Box2D moves the bodies and resolves
// solid collisions; trigger contacts are found by our own pass over a broad phase that holds every
// enabled collider. We do that ourselves because Box2D only pairs shapes when one of the bodies is
// dynamic, while the game's bullets and avatars are kinematic bodies moved by their components and
// must still touch each other. The same broad phase serves ray casts and overlap queries, so a
// trigger is hit by a ray exactly like a solid collider.
//
// Units are the arena's units (the arena spans -200..200); angles are radians, counter-clockwise.
// Nothing here is thread-safe: the engine calls it from the main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rb::physics2d {

struct Vec2 {
  float x = 0;
  float y = 0;
  friend bool operator==(Vec2, Vec2) = default;
};

enum class BodyType : std::uint8_t {
  static_body,  // never moves by itself; set_position still places it
  kinematic,    // moves by its velocity, pushes dynamic bodies, is never pushed
  dynamic,      // moves by its velocity and is pushed by solid contacts
};

inline constexpr std::uint32_t kLayerCount = 32;

struct BodyDef {
  BodyType type = BodyType::static_body;
  Vec2 position;
  float angle = 0;            // radians
  Vec2 linear_velocity;       // units per second (ignored for static bodies)
  float angular_velocity = 0; // radians per second (ignored for static bodies)
  float linear_damping = 0;   // dynamic bodies only; 0 keeps their speed
  bool fixed_rotation = false;
  std::uint32_t layer = 0;    // 0..31
  bool enabled = true;        // a disabled body takes no contacts and is not hit by rays
};

enum class ShapeKind : std::uint8_t { circle, box };

struct ColliderDef {
  ShapeKind shape = ShapeKind::circle;
  float radius = 0.5f;          // circle only, units
  Vec2 half_extents{0.5f, 0.5f}; // box only, units
  Vec2 offset;                  // centre relative to the body, in the body's frame
  float angle = 0;              // box only, radians relative to the body
  bool is_trigger = false;      // triggers report contacts and never push
  bool enabled = true;
  float density = 1;            // mass of dynamic bodies comes from their solid colliders
  float friction = 0.2f;
  float restitution = 0;

  static ColliderDef circle(float radius, Vec2 offset = {}, bool trigger = false) {
    ColliderDef d;
    d.shape = ShapeKind::circle;
    d.radius = radius;
    d.offset = offset;
    d.is_trigger = trigger;
    return d;
  }
  static ColliderDef box(Vec2 half_extents, Vec2 offset = {}, float angle = 0, bool trigger = false) {
    ColliderDef d;
    d.shape = ShapeKind::box;
    d.half_extents = half_extents;
    d.offset = offset;
    d.angle = angle;
    d.is_trigger = trigger;
    return d;
  }
};

// A contact that started during the last step. Each pair is given once, with the lower body id
// as A; the engine delivers it to both objects.
struct Contact {
  std::uint64_t body_a = 0;
  std::uint32_t collider_a = 0;
  std::uint64_t body_b = 0;
  std::uint32_t collider_b = 0;
  friend bool operator==(const Contact&, const Contact&) = default;
};

struct RayHit {
  std::uint64_t body = 0;
  std::uint32_t collider = 0;
  Vec2 point;         // where the ray enters the collider (the origin for a collider containing it)
  Vec2 normal;        // surface normal at the point (minus the direction for a containing collider)
  float distance = 0; // from the origin, units
  float fraction = 0; // distance / max distance
};

struct OverlapHit {
  std::uint64_t body = 0;
  std::uint32_t collider = 0;
  Vec2 body_position;
};

class PhysicsWorld2D {
 public:
  PhysicsWorld2D();
  ~PhysicsWorld2D();
  PhysicsWorld2D(const PhysicsWorld2D&) = delete;
  PhysicsWorld2D& operator=(const PhysicsWorld2D&) = delete;

  // Bad calls (unknown id, id taken, layer out of range, non-finite numbers) return false or an
  // empty value and send one line to the warning sink, if one is set.
  void set_warning_sink(std::function<void(std::string_view)> sink);

  // Bodies.
  bool create(std::uint64_t id, const BodyDef& def);
  bool destroy(std::uint64_t id);
  bool contains(std::uint64_t id) const;
  std::size_t body_count() const;

  // Colliders. Indices are stable for the life of the body; a removed index is not reused.
  std::optional<std::uint32_t> add_collider(std::uint64_t id, const ColliderDef& def);
  bool remove_collider(std::uint64_t id, std::uint32_t collider);
  bool set_collider_enabled(std::uint64_t id, std::uint32_t collider, bool enabled);

  // Placement and motion. Setting the position or angle teleports the body: queries see the new
  // placement at once, contacts are updated at the next step.
  // Position and angle together, one broad-phase update; writing the placement a body already
  // has costs nothing.
  bool set_transform(std::uint64_t id, Vec2 position, float radians);
  bool set_position(std::uint64_t id, Vec2 position);
  std::optional<Vec2> position(std::uint64_t id) const;
  bool set_angle(std::uint64_t id, float radians);
  std::optional<float> angle(std::uint64_t id) const;
  // Static bodies accept only zero.
  bool set_velocity(std::uint64_t id, Vec2 units_per_second);
  std::optional<Vec2> velocity(std::uint64_t id) const;
  bool set_angular_velocity(std::uint64_t id, float radians_per_second);

  bool set_body_enabled(std::uint64_t id, bool enabled);
  std::optional<bool> body_enabled(std::uint64_t id) const;
  bool set_layer(std::uint64_t id, std::uint32_t layer);

  // Layer collision matrix, symmetric; every pair collides until told otherwise. It filters
  // trigger contacts, solid collisions alike.
  bool set_layers_collide(std::uint32_t layer_a, std::uint32_t layer_b, bool collide);
  bool layers_collide(std::uint32_t layer_a, std::uint32_t layer_b) const;
  // rows[a] bit b: layers a and b collide. Refused (and nothing changed) when not symmetric.
  bool set_layer_matrix(const std::array<std::uint32_t, kLayerCount>& rows);

  // Advances the simulation by dt seconds and collects the trigger contacts that started.
  // dt = 0 only refreshes contacts; a negative or non-finite dt is refused.
  void step(float dt);
  const std::vector<Contact>& contacts_begun() const;

  // Every collider on the ray within max_distance whose layer is in layer_mask, nearest first,
  // triggers included. A collider that contains the origin comes first, at distance 0. When the
  // buffer is smaller than the number of hits, the nearest ones are kept. Returns the count
  // written. The direction must be normalised.
  std::size_t ray_cast_all(Vec2 origin, Vec2 direction, float max_distance, std::uint32_t layer_mask,
                           std::span<RayHit> out);

  // Replaces out with every collider overlapping the circle whose layer is in layer_mask
  // (triggers included), ordered by body id then collider; the proximity sensor picks the
  // nearest object from these. Returns out.size().
  std::size_t overlap_circle(Vec2 center, float radius, std::uint32_t layer_mask,
                             std::vector<OverlapHit>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rb::physics2d

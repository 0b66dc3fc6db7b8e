#include "platform/physics2d/physics2d.h"

#include <algorithm>
#include <cmath>

namespace rb {

namespace {
physics2d::Vec2 pv(Vec2 v) { return {v.x, v.y}; }
Vec2 gv(physics2d::Vec2 v) { return {v.x, v.y}; }
// Turns the x axis by the object's rotation and measures where it points in the xy plane: a
// quarter turn gives (0, 1), hence pi/2. The result stays within -pi to pi.
float z_radians(const Transform& t) {
  Vec3 right = t.rotation() * Vec3(1, 0, 0);
  return std::atan2(right.y, right.x);
}
}  // namespace

// ---- colliders ------------------------------------------------------------------------------------

void Collider2D::on_enable() { Physics2D::of(world()).set_enabled(*this, true); }
// Disabling only switches the collider off; it keeps its index and its slot until on_destroy().
void Collider2D::on_disable() { Physics2D::of(world()).set_enabled(*this, false); }
void Collider2D::on_destroy() { Physics2D::of(world()).remove(*this); }

// A circle cannot be stretched, so the larger axis scale wins: radius 0.5 at scale (2, -3) becomes
// 1.5. The offset keeps the sign, so a mirrored object mirrors its offset.
physics2d::ColliderDef CircleCollider2D::shape_def() const {
  Vec3 s = scale_;
  float k = std::max(std::abs(s.x), std::abs(s.y));
  return physics2d::ColliderDef::circle(radius * k, {offset.x * s.x, offset.y * s.y}, is_trigger);
}

physics2d::ColliderDef BoxCollider2D::shape_def() const {
  Vec3 s = scale_;
  // Half extents must be positive, hence the abs: size (1, 1) at scale (2, -3) gives 1 by 1.5.
  return physics2d::ColliderDef::box({std::abs(size.x * s.x) / 2, std::abs(size.y * s.y) / 2},
                                     {offset.x * s.x, offset.y * s.y}, 0, is_trigger);
}

// ---- service --------------------------------------------------------------------------------------

Physics2D::Physics2D(World& w) {
  // The sink keeps a reference to the world, so the world must outlive phys_.
  phys_.set_warning_sink([&w](std::string_view line) { w.log().warning(std::string("physics: ") + std::string(line)); });
  phys_.set_layer_matrix(w.project().collides);
  ray_buf_.resize(256);
}

Physics2D& Physics2D::of(World& w) {
  if (auto* p = w.service<Physics2D>()) return *p;
  return w.add_service(std::make_unique<Physics2D>(w));
}

void Physics2D::add(Collider2D& c) {
  GameObject& go = c.game_object();
  uint64_t id = go.instance_id();
  auto it = bodies_.find(id);
  if (it == bodies_.end()) {
    physics2d::BodyDef def;
    auto* rb = go.get_component<Rigidbody2D>();
    // Without a Rigidbody2D the body is kinematic rather than static, because two static bodies
    // never report a contact. The type is chosen here, once, when the object's first collider
    // arrives.
    def.type = !rb ? physics2d::BodyType::kinematic
                   : rb->body_type == BodyKind::dynamic ? physics2d::BodyType::dynamic
                   : rb->body_type == BodyKind::static_body ? physics2d::BodyType::static_body
                                                            : physics2d::BodyType::kinematic;
    Vec3 p = go.transform().position();
    def.position = {p.x, p.y};
    def.angle = z_radians(go.transform());
    def.layer = uint32_t(go.layer());
    def.fixed_rotation = true;
    if (rb) def.linear_velocity = pv(rb->velocity);
    if (!phys_.create(id, def)) return;
    it = bodies_.emplace(id, Body{Ref<GameObject>(&go), {}, Ref<Rigidbody2D>(rb)}).first;
  }
  c.scale_ = go.transform().lossy_scale();
  c.registered_def_ = c.shape_def();
  auto idx = phys_.add_collider(id, c.registered_def_);
  // A refused shape, such as a zero radius, leaves registered_ false, so the next enable tries
  // again.
  if (!idx) return;
  c.index_ = *idx;
  c.registered_ = true;
  c.enabled_in_physics_ = true;
  auto& list = it->second.colliders;
  // The physics world never reuses an index within a body, so the list grows to fit and removed
  // colliders leave empty slots.
  if (list.size() <= *idx) list.resize(*idx + 1);
  list[*idx] = Ref<Collider2D>(&c);
}

void Physics2D::set_enabled(Collider2D& c, bool on) {
  if (on && !c.registered_) {
    add(c);
    return;
  }
  if (on) c.scale_ = c.transform().lossy_scale();  // a new scale takes effect when re-enabled
  if (c.registered_) {
    phys_.set_collider_enabled(c.game_object().instance_id(), c.index_, on);
    c.enabled_in_physics_ = on;
  }
}

namespace {
// The enabled flag is left out because shape_def() does not carry the current switch state;
// comparing it could rebuild a switched-off collider on every step.
bool same_shape(const physics2d::ColliderDef& a, const physics2d::ColliderDef& b) {
  return a.shape == b.shape && a.radius == b.radius && a.half_extents == b.half_extents && a.offset == b.offset &&
         a.is_trigger == b.is_trigger;
}
}  // namespace

// Fields set from code after the collider was enabled (or a new scale) take effect here.
void Physics2D::refresh_shape(Collider2D& c, Body& body) {
  physics2d::ColliderDef def = c.shape_def();
  if (same_shape(def, c.registered_def_)) return;
  uint64_t id = c.game_object().instance_id();
  // The rebuilt collider gets a new index and counts as a new contact, so a trigger it already
  // overlaps is entered again.
  phys_.remove_collider(id, c.index_);
  if (c.index_ < body.colliders.size()) body.colliders[c.index_].reset();
  // Keeps a switched-off collider off through the rebuild.
  def.enabled = c.enabled_in_physics_;
  auto idx = phys_.add_collider(id, def);
  c.registered_def_ = def;
  if (!idx) {
    c.registered_ = false;
    return;
  }
  c.index_ = *idx;
  if (body.colliders.size() <= *idx) body.colliders.resize(*idx + 1);
  body.colliders[*idx] = Ref<Collider2D>(&c);
}

void Physics2D::remove(Collider2D& c) {
  if (!c.registered_) return;
  uint64_t id = c.game_object().instance_id();
  phys_.remove_collider(id, c.index_);
  c.registered_ = false;
  auto it = bodies_.find(id);
  if (it == bodies_.end()) return;
  auto& list = it->second.colliders;
  if (c.index_ < list.size()) list[c.index_].reset();
  // The body lives as long as one registered collider remains, even a disabled one.
  bool any = std::any_of(list.begin(), list.end(), [&](auto& r) { return r.get() && r.get() != &c; });
  if (!any) {
    phys_.destroy(id);
    bodies_.erase(it);
  }
}

void Physics2D::sync_in() {
  for (auto it = bodies_.begin(); it != bodies_.end();) {
    GameObject* go = it->second.object.get();
    if (!go) {
      phys_.destroy(it->first);
      it = bodies_.erase(it);
      continue;
    }
    for (size_t i = 0; i < it->second.colliders.size(); ++i)
      if (Collider2D* c = it->second.colliders[i].get()) refresh_shape(*c, it->second);
    Body& body = it->second;
    const uint64_t stamp = go->transform().world_stamp();
    if (!(body.still && stamp == body.synced_stamp)) {
      Vec3 p = go->transform().position();
      // Refused (a placement that is not finite): tried again next frame, as any other write.
      body.synced_stamp = phys_.set_transform(it->first, {p.x, p.y}, z_radians(go->transform())) ? stamp : 0;
    }
    if (go->layer() != body.synced_layer) {
      if (phys_.set_layer(it->first, uint32_t(go->layer()))) body.synced_layer = go->layer();
    }
    const bool enabled = go->active_in_hierarchy() && !go->destroy_pending();
    if (int(enabled) != body.synced_enabled) {
      if (phys_.set_body_enabled(it->first, enabled)) body.synced_enabled = int(enabled);
    }
    if (!body.body && go->components().size() != body.components_seen) {  // added after the collider
      body.body = go->get_component<Rigidbody2D>();
      body.components_seen = go->components().size();
    }
    body.still = true;
    if (Rigidbody2D* rb = body.body.get()) {
      phys_.set_velocity(it->first, pv(rb->velocity));
      phys_.set_angular_velocity(it->first, rb->angular_velocity * kDeg2Rad);
      body.still = rb->body_type == BodyKind::static_body ||
                   (rb->body_type != BodyKind::dynamic && rb->velocity == Vec2(0, 0) && rb->angular_velocity == 0);
    }
    ++it;
  }
}

void Physics2D::sync_out() {
  for (auto& [id, body] : bodies_) {
    Rigidbody2D* rb = body.body.get();
    if (!rb || rb->body_type == BodyKind::static_body) continue;
    GameObject* go = body.object.get();
    if (!go) continue;
    // A kinematic body with no velocity was not moved by the step, so its transform is already
    // right.
    if (rb->velocity == Vec2(0, 0) && rb->body_type != BodyKind::dynamic) continue;
    auto p = phys_.position(id);
    if (!p) continue;
    // Physics knows only x and y; the object's z is kept.
    Vec3 cur = go->transform().position();
    go->transform().set_position({p->x, p->y, cur.z});
    // Stores the solved velocity; otherwise the next sync_in() would put back the one from before
    // the collision.
    if (rb->body_type == BodyKind::dynamic)
      if (auto v = phys_.velocity(id)) rb->velocity = gv(*v);
  }
}

// Null when the body is gone, the index is past the list, or the slot's collider no longer exists.
Collider2D* Physics2D::collider_of(uint64_t body, uint32_t index) const {
  auto it = bodies_.find(body);
  if (it == bodies_.end() || index >= it->second.colliders.size()) return nullptr;
  return it->second.colliders[index].get();
}

void Physics2D::physics_step(float dt) {
  sync_in();
  phys_.step(dt);
  sync_out();
  // Copy the contacts first: callbacks may add or remove colliders.
  std::vector<physics2d::Contact> contacts = phys_.contacts_begun();
  contacts_last_ = contacts.size();
  for (auto& ct : contacts) {
    // Held as Ref, not raw pointers, because callbacks for an earlier pair or for the first side
    // may destroy either collider.
    Ref<Collider2D> a(collider_of(ct.body_a, ct.collider_a));
    Ref<Collider2D> b(collider_of(ct.body_b, ct.collider_b));
    if (!a || !b) continue;
    auto deliver = [](Collider2D& self, Collider2D& other) {
      GameObject& go = self.game_object();
      // Snapshot: a callback may add components to the object.
      std::vector<Ref<Component>> comps;
      for (auto& c : go.components()) comps.emplace_back(c.get());
      for (auto& r : comps) {
        Component* c = r.get();
        // Checked per component, so once one callback marks the object for destruction the rest
        // hear nothing.
        if (c && c->started() && c->is_active_and_enabled() && !go.destroy_pending()) c->on_trigger_enter_2d(other);
      }
    };
    if (a->is_active_and_enabled() && b->is_active_and_enabled()) deliver(*a, *b);
    // Tested again because the first delivery may have disabled or destroyed either side.
    if (a && b && a->is_active_and_enabled() && b->is_active_and_enabled()) deliver(*b, *a);
  }
}

size_t Physics2D::raycast_all(Vec2 origin, Vec2 direction, float distance, uint32_t layer_mask,
                              std::span<RaycastHit2D> out) {
  if (out.empty()) return 0;
  float len = glm::length(direction);
  // Written as a negation so that NaN is refused too.
  if (!(len > 0) || !std::isfinite(len)) return 0;
  // With a unit direction, distance is in world units: direction (3, 4) and distance 10 end at
  // origin + (6, 8).
  direction /= len;
  if (ray_buf_.size() < out.size()) ray_buf_.resize(out.size());
  // The span is cut to out.size() because the buffer may be larger, and the result must fit the
  // caller's.
  size_t n = phys_.ray_cast_all(pv(origin), pv(direction), distance, layer_mask,
                                std::span<physics2d::RayHit>(ray_buf_.data(), out.size()));
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    Collider2D* c = collider_of(ray_buf_[i].body, ray_buf_[i].collider);
    // Hits without a live component are dropped and the others close up, so the count may be below
    // n.
    if (!c) continue;
    out[k++] = RaycastHit2D{c, gv(ray_buf_[i].point), gv(ray_buf_[i].normal), ray_buf_[i].distance,
                            ray_buf_[i].fraction};
  }
  return k;
}

RaycastHit2D Physics2D::raycast(Vec2 origin, Vec2 direction, float distance, uint32_t layer_mask) {
  // Stays empty on a miss and then tests false.
  RaycastHit2D h;
  raycast_all(origin, direction, distance, layer_mask, std::span<RaycastHit2D>(&h, 1));
  return h;
}

void Physics2D::overlap_circle(Vec2 centre, float radius, uint32_t layer_mask, std::vector<Collider2D*>& out) {
  out.clear();
  phys_.overlap_circle(pv(centre), radius, layer_mask, overlap_buf_);
  uint64_t last = 0;
  for (auto& h : overlap_buf_) {
    // Hits arrive sorted by body, then collider, so one object's hits are adjacent: (7, 0), (7,
    // 2), (9, 1) yields two entries. Since last is set only after a component is found, a missing
    // first collider lets the next one stand for the object.
    if (h.body == last) continue;  // one entry per object
    if (Collider2D* c = collider_of(h.body, h.collider)) {
      out.push_back(c);
      last = h.body;
    }
  }
}

RB_COMPONENT(CircleCollider2D)
RB_COMPONENT(BoxCollider2D)
RB_COMPONENT(Rigidbody2D)

}  // namespace rb

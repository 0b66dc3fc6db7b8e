/*
 * Runs a circle overlap query around the object, filters the hits and stores the survivors sorted
 * by distance. The nearest queries read that stored list, so they reflect the last detect() call
 * rather than current positions, and return null before the first one.
 */
#include "platform/sensor/proximity_sensor.h"

#include <algorithm>

#include "platform/physics2d/physics2d.h"

namespace rb {

uint32_t ProximitySensor::mask() const {
  if (layers.empty()) return 0xffffffffu;
  uint32_t m = 0;
  for (auto& n : layers) {
    int l = world().layer(n);
    // Negative indices are skipped, so a list with no usable name gives 0, unlike an empty list,
    // which gives all bits.
    if (l >= 0) m |= 1u << l;
  }
  return m;
}

size_t ProximitySensor::detect() {
  detected_.clear();
  std::vector<Collider2D*> hits;
  Vec3 p = transform().position();
  Physics2D::of(world()).overlap_circle({p.x, p.y}, range, mask(), hits);
  Transform* own_root = transform().root();
  for (Collider2D* c : hits) {
    GameObject& go = c->game_object();
    if (go.transform().root() == own_root || !go.active_in_hierarchy() || go.destroy_pending()) continue;
    if (std::any_of(ignore.begin(), ignore.end(), [&](auto& r) { return r.get() == &go; })) continue;
    detected_.emplace_back(&go);
  }
  // Nearest first, so both queries are a scan from the front.
  std::sort(detected_.begin(), detected_.end(), [&](auto& a, auto& b) {
    float da = glm::length(a->transform().position() - p), db = glm::length(b->transform().position() - p);
    // Equal distances fall back to creation order, keeping the result independent of hit order.
    return da != db ? da < db : a->creation_seq() < b->creation_seq();
  });
  return detected_.size();
}

GameObject* ProximitySensor::nearest() const {
  for (auto& r : detected_)
    if (r) return r.get();
  return nullptr;
}

GameObject* ProximitySensor::nearest_with_tag(std::string_view tag) const {
  for (auto& r : detected_)
    if (r && r->tag == tag) return r.get();
  return nullptr;
}

RB_COMPONENT(ProximitySensor)

}  // namespace rb

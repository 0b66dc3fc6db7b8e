/*
 * Computes slot offsets, then glides children to them by child index, so removing a child shifts
 * the later ones to new slots.
 */
#include "game/match/ring_slots.h"

#include <cmath>

namespace rb {

void fill_ring_slots(std::vector<Vec3>& slots) {
  slots.assign(kRingSlots, Vec3(0));
  int r = 1, j = 0;
  float a = 0;  // degrees
  for (int k = 0; k < kRingSlots; ++k) {
    // j counts slots within ring r, so slot 6 opens ring 2 at radius 7. Rings 1 to 3 take 36
    // slots, leaving 14 of ring 4's 24.
    if (j != 0 && j % (6 * r) == 0) {
      ++r;
      j = 0;
      a = (r % 2 == 0) ? 45.0f : 0.0f;
    }
    const float radius = float(3 * r + 1);
    slots[size_t(k)] = Vec3(std::sin(a * 0.017453292f) * radius, std::cos(a * 0.017453292f) * radius, 0);
    ++j;
    a += 360.0f / float(6 * r);
  }
}

void glide_to_slots(Transform& container, const std::vector<Vec3>& slots, Quat facing, float dt) {
  const int n = std::min(container.child_count(), int(slots.size()));
  const float step = kRingGlideSpeed * dt;
  for (int k = 0; k < n; ++k) {
    Transform* t = container.child(k);
    const Vec3 target(slots[size_t(k)].x, slots[size_t(k)].y, 0);
    t->local_position = move_towards(t->local_position, target, step);
    t->set_rotation(facing);
  }
}

}  // namespace rb

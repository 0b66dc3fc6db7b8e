// The ring formation shared by player avatars and bots: 50 slots on concentric rings around the
// avatar, ring r holding 6r slots at radius 3r + 1, starting at 0 degrees on odd rings and 45 on
// even ones. Angle 0 points up (+y) and angles grow clockwise. The child position of a hero in its
// avatar's hero container is its slot.
#pragma once

#include <vector>

#include "platform/core/world.h"

namespace rb {

inline constexpr int kRingSlots = 50;
inline constexpr float kRingGlideSpeed = 10;  // units per second a hero glides towards its slot

// Fills `slots` with the 50 slot offsets, in slot order.
void fill_ring_slots(std::vector<Vec3>& slots);

// Moves each child k of `container` towards slot k by at most kRingGlideSpeed * dt and turns it to
// `facing`. Children past the last slot stay where they are.
void glide_to_slots(Transform& container, const std::vector<Vec3>& slots, Quat facing, float dt);

}  // namespace rb

/*
 * Each late update covers a clamped share of the gap: towards 10 at 0.15, x goes 0, 1.5, 2.775.
 */
#include "game/ui/follow_target.h"

namespace rb {

void FollowTarget::late_update() {
  Transform* t = target.get();
  if (!t) return;
  const Vec3 here = transform().position();
  const Vec3 there = t->position();
  const float k = glm::clamp(smoothTime, 0.0f, 1.0f);
  transform().set_position(Vec3(here.x + (there.x - here.x) * k, here.y + (there.y - here.y) * k, here.z));
}

RB_COMPONENT(FollowTarget)

}  // namespace rb

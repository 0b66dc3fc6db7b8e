// The camera follower: after each frame's updates the camera closes `smoothTime` of the distance
// to the local avatar in x and y, keeping its own z. The smoothing is per frame, so it depends on
// the frame rate; 1 snaps onto the target. With no target (before the avatar starts, after it
// died) the camera stays where it is.
#pragma once

#include "platform/core/world.h"

namespace rb {

// A transform handle: empty once its object is gone.
class TransformRef {
 public:
  TransformRef() = default;
  TransformRef(Transform* t) : obj_(t ? &t->game_object() : nullptr) {}  // NOLINT: set from a transform
  Transform* get() const { return obj_ ? &obj_->transform() : nullptr; }
  Transform* operator->() const { return get(); }
  explicit operator bool() const { return bool(obj_); }

 private:
  Ref<GameObject> obj_;
};

class FollowTarget : public Component {
 public:
  TransformRef target;      // set by the local avatar when it starts
  float smoothTime = 0.15f; // fraction of the remaining distance covered each frame

  static void declare(Declare<FollowTarget>& d) { d.field("smoothTime", &FollowTarget::smoothTime); }
  static FollowTarget* In() { return current_singleton<FollowTarget>(); }

  void start() override { world().set_singleton(this); }
  void late_update() override;
};

}  // namespace rb

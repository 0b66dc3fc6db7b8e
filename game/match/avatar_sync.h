// The state stream of an avatar (player's or bot's): the controlling device sends position,
// rotation and the attack flag "a_Atk" at the service's send rate; every other copy glides from
// where it is shown to each received placement over one send interval, so remote avatars move
// smoothly between updates instead of jumping ten times a second. A jump longer than
// `snap_distance` (a respawn, a long stall) is taken at once. Offline every object is this
// device's own, so the component stays idle.
#pragma once

#include "platform/core/world.h"
#include "platform/net/network.h"

namespace rb {

class AvatarSync : public Component, public net::NetObserved {
 public:
  float snap_distance = 20;  // units

  static void declare(Declare<AvatarSync>& d) { d.field("snap_distance", &AvatarSync::snap_distance); }

  void update() override;
  void on_serialize_write(net::Values& out) override;
  void on_serialize_read(const net::Values& in, size_t& at) override;

  bool has_target() const { return has_target_; }

  static constexpr float kGrid = 64;     // position steps per unit
  static constexpr int kTurn = 4096;     // angle steps per full turn
  static std::int32_t grid_of(float units);
  static float units_of(std::int64_t steps) { return float(steps) / kGrid; }
  static std::int32_t angle_of(float degrees);  // 0 .. kTurn - 1
  static float degrees_of(std::int64_t steps) { return float(steps) * 360.0f / float(kTurn); }

 private:
  bool has_target_ = false;
  Vec3 from_pos_{0}, to_pos_{0};
  Quat from_rot_{1, 0, 0, 0}, to_rot_{1, 0, 0, 0};
  float t_ = 1;         // progress from `from` to `to`, 0..1
  float interval_ = 0.1f;  // seconds one update is spread over
};

}  // namespace rb

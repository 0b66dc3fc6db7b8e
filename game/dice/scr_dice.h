// The physical die (template "Dice", tag "Dice"): a Bullet body that reads the face now up from
// its local axes every frame and counts as settled 5 seconds after it was made, by time alone.
//
// Face axes (shared with the on-screen die): 1 +forward, 3 -forward, 5 +right, 2 -right,
// 4 +up, 6 -up. A face counts as up when its axis is within about 54 degrees of world up.
#pragma once

#include "platform/core/world.h"
#include "platform/physics3d/physics3d.h"

namespace rb {

// The face whose axis points up in a die turned by `rotation`, or 0 when none is clearly up.
int face_up(Quat rotation);

class Scr_Dice : public Component {
 public:
  static constexpr float kUpThreshold = 0.59f;  // dot of a unit axis with up: ~54 degrees

  Ref<Rigidbody> rb;
  Vec3 tmp_position{0};
  Quat tmp_rotation{1, 0, 0, 0};
  int point = 0;          // 1..6, or 0 while no face is clearly up
  bool stop_dice = false; // settled

  static void declare(Declare<Scr_Dice>& d) {
    d.field("point", &Scr_Dice::point)
        .field("stop_dice", &Scr_Dice::stop_dice)
        .method("stop_set", &Scr_Dice::stop_set)
        .method("set_Begin", &Scr_Dice::set_Begin)
        .method("Shack", &Scr_Dice::Shack);
  }

  void start() override;
  void update() override;

  int CalcSideUp() const { return face_up(transform().rotation()); }
  void stop_set() { stop_dice = true; }
  // Back to the placement of the first frame.
  void set_Begin();
  // Throws the die again: 100 units/s up plus a random sideways push, turned about world up.
  void Shack();

 private:
  Vec3 last_velocity_{0, 0, 0};  // for the clack: a blow is a sudden change of velocity
};

}  // namespace rb

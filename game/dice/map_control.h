// The board: on its first frame the children of `floor` are appended to `home` in child order.
// The track is closed: after the last square comes square 0.
#pragma once

#include <vector>

#include "platform/core/world.h"

namespace rb {

class Map_Control : public Component {
 public:
  Ref<GameObject> floor;              // parent of the board squares
  std::vector<Ref<GameObject>> home;  // the squares, in track order

  static void declare(Declare<Map_Control>& d) {
    d.field("floor", &Map_Control::floor).field("home", &Map_Control::home);
  }
  static Map_Control* In() { return current_singleton<Map_Control>(); }

  void start() override;
};

}  // namespace rb

// A proximity sensor: asked to detect now, it remembers the objects within its range on its
// layers, and reports the nearest of them (optionally the nearest with a tag). Its own object's
// hierarchy and the objects it is told to ignore are never detected.
#pragma once

#include <string>
#include <vector>

#include "platform/core/world.h"

namespace rb {

class ProximitySensor : public Component {
 public:
  float range = 10;                     // units
  std::vector<std::string> layers;      // layer names; empty: every layer
  std::vector<Ref<GameObject>> ignore;  // never detected

  static void declare(Declare<ProximitySensor>& d) {
    d.field("range", &ProximitySensor::range).field("layers", &ProximitySensor::layers).field("ignore", &ProximitySensor::ignore);
  }

  // Detects now; returns how many objects are in range.
  size_t detect();
  const std::vector<Ref<GameObject>>& detected() const { return detected_; }
  GameObject* nearest() const;
  GameObject* nearest_with_tag(std::string_view tag) const;

 private:
  uint32_t mask() const;
  std::vector<Ref<GameObject>> detected_;
};

}  // namespace rb

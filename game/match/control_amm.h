// Stops bullets at obstacles. Bullets are triggers moved by velocity, so a fast one could skip
// through a thin wall between two physics steps; instead, every frame each bullet casts a short
// ray (1 unit) along its own direction of flight against the obstacle layers, and explodes when
// the first thing the ray meets is not the bullet itself.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/core/world.h"
#include "platform/physics2d/physics2d.h"

namespace rb {

class Control_Amm : public Component {
 public:
  // One result buffer for every ray of every frame: the test allocates nothing.
  std::array<RaycastHit2D, 2> rayHitBuffer{};
  std::vector<std::string> layer;  // names of the layers that stop bullets (the scene sets them)

  static void declare(Declare<Control_Amm>& d) { d.field("layer", &Control_Amm::layer); }

  void start() override;
  void update() override;

  // The scene's bullet stopper, set on its first frame.
  static Control_Amm* In() { return ::rb::world().singleton<Control_Amm>(); }
  // The bullet container "AmmMap", found once: bullets join it as they start.
  GameObject* bullet_container();

  static constexpr float kRayLength = 1;

 private:
  uint32_t mask_ = 0;
  Ref<GameObject> container_;
  std::vector<GameObject*> bullets_;  // reused every frame
};

}  // namespace rb

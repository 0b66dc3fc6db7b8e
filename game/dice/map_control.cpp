#include "game/dice/map_control.h"

namespace rb {

void Map_Control::start() {
  world().set_singleton(this);
  if (!floor) return;
  for (Transform* ch : floor->transform().children()) home.emplace_back(&ch->game_object());
}

RB_COMPONENT(Map_Control)

}  // namespace rb

// A hero kind's picture: the sprite on the first child of its template (what its sprite renderer
// shows in the arena), for the shop entries.
#pragma once

#include <string>

#include "game/data/scr_game_data.h"

namespace rb {

// The atlas frame name; "" when the template has no sprite on its first child.
std::string hero_picture(const herogame_data& kind);

}  // namespace rb

#include "game/ui/ui_game.h"

namespace rb {
RB_COMPONENT(UI_Game)
}  // namespace rb

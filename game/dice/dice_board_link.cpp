#include "game/dice/dice_board_link.h"

namespace rb {
RB_COMPONENT(DiceBoardLink)
}  // namespace rb

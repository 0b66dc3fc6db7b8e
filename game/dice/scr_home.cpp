#include "game/dice/scr_home.h"

namespace rb {
RB_COMPONENT(Scr_Home)
}  // namespace rb

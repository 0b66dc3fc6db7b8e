#include "game/net/scr_logo.h"

namespace rb {
RB_COMPONENT(Scr_logo)
}  // namespace rb

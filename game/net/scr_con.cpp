#include "game/net/scr_con.h"

namespace rb {
RB_COMPONENT(ScrCon)
}  // namespace rb

#include "game/net/scr_reward.h"

namespace rb {
RB_COMPONENT(Scr_Reward)
}  // namespace rb

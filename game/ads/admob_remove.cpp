#include "game/ads/admob_remove.h"

namespace rb {
RB_COMPONENT(admob_remove)
}  // namespace rb

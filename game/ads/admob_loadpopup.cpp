#include "game/ads/admob_loadpopup.h"

namespace rb {
RB_COMPONENT(admob_loadpopup)
}  // namespace rb

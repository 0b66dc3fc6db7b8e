#include "game/ads/ads_banner.h"

namespace rb {
RB_COMPONENT(ads_banner)
}  // namespace rb

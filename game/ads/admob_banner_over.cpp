#include "game/ads/admob_banner_over.h"

namespace rb {
RB_COMPONENT(admob_bannerOver)
}  // namespace rb

/*
 * Makes one page-bridge call, "offVideoAds" with "offVideo", at start.
 */
#include "game/ads/html_ads_off.h"

#include "platform/ads/page_bridge.h"

namespace rb {

void html_adsOff::start() { ads::PageBridge::get().call("offVideoAds", "offVideo"); }

RB_COMPONENT(html_adsOff)

}  // namespace rb

/*
 * Makes one page-bridge call, "onVideoAds" with "onVideo", at start.
 */
#include "game/ads/html_ads_on.h"

#include "platform/ads/page_bridge.h"

namespace rb {

void html_adsOn::start() { ads::PageBridge::get().call("onVideoAds", "onVideo"); }

RB_COMPONENT(html_adsOn)

}  // namespace rb

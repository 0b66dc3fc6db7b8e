#include "game/ads/scr_rate.h"

#include "game/ads/ads_settings.h"
#include "platform/app/runner/device.h"

namespace rb {

std::string Scr_Rate::store_url() const {
  return Device::of(world()).platform() == Platform::ios ? ads_settings::store_url_ios(world())
                                                          : ads_settings::store_url_android(world());
}

void Scr_Rate::start() {
  if (GameObject* b = btn.get(); b && store_url().empty()) b->set_active(false);
}

void Scr_Rate::btnRate() {
  Device& d = Device::of(world());
  std::string url = store_url();
  if (url.empty()) {
    world().log().warning("btnRate: no store address is set for this build");
    return;
  }
  d.open_url(url);
}

RB_COMPONENT(Scr_Rate)

}  // namespace rb

/*
 * Waits in a coroutine, so frames keep running until the switch.
 */
#include "game/net/ads_loading.h"

namespace rb {

Co ads_loading::Load() {
  co_await wait_seconds(3.0f);
  world().load_scene("room_start");
}

RB_COMPONENT(ads_loading)

}  // namespace rb

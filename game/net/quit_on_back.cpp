/*
 * Polls input every frame, so no key handler needs registering.
 */
#include "game/net/quit_on_back.h"

#include "platform/app/runner/device.h"

namespace rb {

void QuitOnBack::update() {
  if (world().input().get_key_down("Escape")) Device::of(world()).quit();
}

RB_COMPONENT(QuitOnBack)

}  // namespace rb

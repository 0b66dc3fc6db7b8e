/*
 * Hands the field to the device once, at start, so a later change to it is not picked up here.
 */
#include "game/render/set_target_frame_rate.h"

#include "platform/app/runner/device.h"

namespace rb {

void SetTargetFrameRate::start() {
  Device& d = Device::of(world());
  d.set_vsync(false);
  d.set_target_frame_rate(targetFrameRate);
}

RB_COMPONENT(SetTargetFrameRate)

}  // namespace rb

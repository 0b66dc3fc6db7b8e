/*
 * Turns a held pointer into a named joystick reading in the world's input. Pressing fixes a
 * centre, dragging measures from it, and release() undoes both the visuals and the reading.
 */
#include "platform/ui/joystick.h"

#include <glm/geometric.hpp>

#include "platform/core/world.h"

namespace rb {

void Joystick::start() {
  if (UIRect* b = base.get()) base_home_ = b->anchored_position;
}

void Joystick::pointer_down(const PointerEvent& e) {
  held_ = true;
  UIRectF zone = ui_rect_of(game_object());
  if (UIRect* b = base.get(); b && floating) {
    // Put the base's centre under the thumb: anchored position is relative to the anchor point.
    UIRectF br = b->rect();
    Vec2 centre{br.x + br.w / 2, br.y + br.h / 2};
    b->anchored_position += e.canvas_point - centre;
    centre_ = e.canvas_point;
  } else if (b) {
    UIRectF br = b->rect();
    centre_ = {br.x + br.w / 2, br.y + br.h / 2};
  } else {
    centre_ = {zone.x + zone.w / 2, zone.y + zone.h / 2};
  }
  // Reports the touch at once, without waiting for movement; held_ must already be true or this
  // call returns.
  pointer_drag(e);
}

void Joystick::pointer_drag(const PointerEvent& e) {
  if (!held_) return;
  Vec2 d = e.canvas_point - centre_;
  float len = glm::length(d);
  float r = radius > 0 ? radius : 1;
  // Limits the length but keeps the direction: with r = 80, (96, 128) has length 160 and becomes
  // (48, 64), reported as 0.6, 0.8.
  if (len > r) d *= r / len;
  if (UIRect* k = knob.get()) k->anchored_position = d;
  world().input().set_joystick(joystick_name, d.x / r, d.y / r, true);
}

void Joystick::pointer_up(const PointerEvent&) { release(); }

// Being disabled while held must also clear the reading, or the input would stay touched.
void Joystick::on_disable() { release(); }

void Joystick::release() {
  if (!held_) return;
  held_ = false;
  if (UIRect* k = knob.get()) k->anchored_position = {0, 0};
  if (UIRect* b = base.get()) b->anchored_position = base_home_;
  world().input().set_joystick(joystick_name, 0, 0, false);
}

}  // namespace rb

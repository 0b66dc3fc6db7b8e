#include "game/dice/scr_dice.h"

#include "game/audio/game_sound.h"

namespace rb {

int face_up(Quat q) {
  const Vec3 up(0, 1, 0);
  const float f = glm::dot(q * Vec3(0, 0, 1), up);
  const float r = glm::dot(q * Vec3(1, 0, 0), up);
  const float u = glm::dot(q * Vec3(0, 1, 0), up);
  const float k = Scr_Dice::kUpThreshold;
  if (f > k) return 1;
  if (f < -k) return 3;
  if (r > k) return 5;
  if (r < -k) return 2;
  if (u > k) return 4;
  if (u < -k) return 6;
  return 0;
}

void Scr_Dice::start() {
  rb = game_object().get_component<Rigidbody>();
  tmp_position = transform().position();
  tmp_rotation = transform().rotation();
  stop_dice = false;
  invoke("stop_set", 5.0f);
}

void Scr_Dice::update() {
  point = CalcSideUp();
  // The felt's contacts, heard: what changed the velocity beyond gravity this frame was a blow,
  // and the body's mass times that change is its impulse.
  if (Rigidbody* body = rb.get()) {
    const Vec3 v = body->velocity();
    const Vec3 expected = last_velocity_ + (body->use_gravity ? Physics3D::of(world()).gravity() : Vec3(0)) * world().delta_time();
    play_dice_clack(transform().position(), body->mass * glm::length(v - expected));
    last_velocity_ = v;
  }
}

void Scr_Dice::set_Begin() {
  transform().set_position(tmp_position);
  transform().set_rotation(tmp_rotation);
}

void Scr_Dice::Shack() {
  Random& rnd = world().random();
  const int r = rnd.range(-180, 180);
  const int deg = rnd.range(-360, 360);
  if (Rigidbody* body = rb.get()) {
    body->set_velocity(Vec3(0, 100, 0) + Vec3(1, 0, 0) * float(r));
    body->set_rotation(glm::angleAxis(float(deg) * kDeg2Rad, Vec3(0, 1, 0)));
    last_velocity_ = body->velocity();  // a throw is no blow
  }
}

RB_COMPONENT(Scr_Dice)

}  // namespace rb

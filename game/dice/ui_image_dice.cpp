#include "game/dice/ui_image_dice.h"

#include "platform/render/system/render_service.h"

namespace rb {

namespace {
// The turn that points +forward along `dir`, keeping `up` above where it can.
Quat look_rotation(Vec3 dir, Vec3 up) {
  if (glm::length(dir) < 1e-6f) return Quat(1, 0, 0, 0);
  dir = glm::normalize(dir);
  if (std::abs(glm::dot(dir, up)) > 0.999f) up = Vec3(0, 0, 1);  // looking straight down or up
  return glm::quatLookAtLH(dir, up);
}
}  // namespace

Vec3 UIImageDice::CalcSideUp(int face) const {
  const Transform& t = transform();
  switch (face) {
    case 3: return -t.forward();
    case 5: return t.right();
    case 2: return -t.right();
    case 4: return t.up();
    case 6: return -t.up();
    default: return t.forward();
  }
}

void UIImageDice::place_camera() {
  if (!camera || !dice) return;
  camera->transform().set_position(dice->transform().position() + CalcSideUp(point) * kCameraDistance);
}

void UIImageDice::on_enable() {
  if (camera) camera->game_object().set_active(true);
  place_camera();
}

void UIImageDice::on_disable() {
  if (camera) camera->game_object().set_active(false);
}

void UIImageDice::start() {
  place_camera();
  rt = RenderService::of(world()).renderer().create_render_texture(kTextureSize, kTextureSize, kDepthBits);
  if (camera) camera->target = rt;
  if (rawimg) rawimg->texture = rt;
}

void UIImageDice::update() {
  if (camera && dice) {
    Transform& c = camera->transform();
    c.set_rotation(look_rotation(dice->transform().position() - c.position(), Vec3(0, 1, 0)));
  }
  // The camera renders into rt again every frame; the image simply keeps showing it.
  if (rawimg) rawimg->texture = rt;
}

void UIImageDice::btn_Dice() {
  point = (point >= 6 || point < 1) ? 1 : point + 1;
  place_camera();
}

RB_COMPONENT(UIImageDice)

}  // namespace rb

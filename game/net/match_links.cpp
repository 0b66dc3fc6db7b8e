// The match's links to the rest of its scene (declared in game/match/match_links.h). They live
// here, in the room controller's folder, because they reach up into game/ui and game/net: the
// match itself includes nothing above it.
#include "game/match/match_links.h"

#include <cmath>

#include "game/match/player_control.h"
#include "game/net/connect_and_join_random.h"
#include "game/ui/follow_target.h"
#include "game/ui/ui_hero.h"
#include "platform/render/system/render_components.h"

namespace rb::match {

namespace {

// The match's templates draw with sprites and labels: their classes must be known to every
// program that links the game, even one (a test, a benchmark) that never draws.
[[maybe_unused]] const bool kDrawTypes = (register_render_types(), true);

}  // namespace

void register_with_hero_bar(Player_Control& avatar) {
  if (UI_Hero* bar = UI_Hero::In()) bar->player = &avatar;
}

void show_end_panel() {
  if (UI_Hero* bar = UI_Hero::In())
    if (GameObject* p = bar->panel_end.get()) p->set_active(true);
}

void follow_with_camera(Transform& target) {
  if (FollowTarget* f = FollowTarget::In()) f->target = &target;
}

void schedule_match_end(float delay) {
  if (ConnectAndJoinRandom* room = ConnectAndJoinRandom::In()) room->invoke("exitgmae", delay);
}

void set_label(GameObject* label, std::string_view text) {
  if (!label) return;
  for (auto& c : label->components())
    if (const FieldInfo* f = c->type().field("text")) {
      LoadContext ctx;
      ctx.world = &label->world();
      std::string err;
      f->read(c.get(), Json(std::string(text)), ctx, err);
      return;
    }
}

std::optional<Vec2> pointer_in_world(World& w) {
  World::Scope scope(w);
  Camera* cam = Camera::main();
  if (!cam) return std::nullopt;
  const glm::ivec2 px = cam->pixel_size();
  if (px.x <= 0 || px.y <= 0) return std::nullopt;  // nothing on screen yet
  // The origin of the camera's ray through the pointer: for the top-down camera, the point of
  // the arena under the pointer.
  const render::Ray ray = cam->screen_point_to_ray(w.input().mouse_position());
  if (!std::isfinite(ray.origin.x) || !std::isfinite(ray.origin.y)) return std::nullopt;
  return Vec2(ray.origin.x, ray.origin.y);
}

}  // namespace rb::match

#include "game/match/match_links.h"

#include <cmath>

#include "game/match/player_control.h"
#include "platform/render/system/render_components.h"

#if __has_include("game/net/connect_and_join_random.h")
#include "game/net/connect_and_join_random.h"
#define RB_HAVE_ROOM_CONTROLLER 1
#endif
#if __has_include("game/ui/ui_hero.h")
#include "game/ui/ui_hero.h"
#define RB_HAVE_UI_HERO 1
#endif
#if __has_include("game/ui/follow_target.h")
#include "game/ui/follow_target.h"
#define RB_HAVE_FOLLOW_TARGET 1
#endif

namespace rb::match {

namespace {

// The match's templates draw with sprites and labels: their classes must be known to every
// program that links the game, even one (a test, a benchmark) that never draws.
[[maybe_unused]] const bool kDrawTypes = (register_render_types(), true);

// The first live component of a class, by its registered name.
Component* find_by_type(World& w, std::string_view type_name) {
  for (Component* c : w.find_components(type_name))
    if (c && c->is_active_and_enabled()) return c;
  for (Component* c : w.find_components(type_name))
    if (c) return c;
  return nullptr;
}

}  // namespace

void register_with_hero_bar(Player_Control& avatar) {
#ifdef RB_HAVE_UI_HERO
  if (UI_Hero* bar = UI_Hero::In()) bar->player = &avatar;
#else
  (void)avatar;
#endif
}

void show_end_panel() {
  World& w = world();
#ifdef RB_HAVE_UI_HERO
  if (UI_Hero* bar = UI_Hero::In()) {
    if (GameObject* p = bar->panel_end.get()) p->set_active(true);
    return;
  }
#endif
  // Without the bar's header, its declared field still names the panel by path.
  if (Component* bar = find_by_type(w, "UI_Hero"))
    if (const FieldInfo* f = bar->type().field("panel_end")) {
      const Json path = f->write(bar);
      if (path.is_string())
        for (GameObject* o : w.objects())
          if (o && o->path() == path.get<std::string>()) {
            o->set_active(true);
            break;
          }
    }
}

void follow_with_camera(Transform& target) {
#ifdef RB_HAVE_FOLLOW_TARGET
  if (FollowTarget* f = FollowTarget::In()) f->target = &target;
#else
  (void)target;
#endif
}

void schedule_match_end(float delay) {
#ifdef RB_HAVE_ROOM_CONTROLLER
  if (ConnectAndJoinRandom* room = ConnectAndJoinRandom::In()) {
    room->invoke("exitgmae", delay);
    return;
  }
#endif
  if (Component* room = find_by_type(world(), "ConnectAndJoinRandom")) room->invoke("exitgmae", delay);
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

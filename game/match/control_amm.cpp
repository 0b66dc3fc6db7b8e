#include "game/match/control_amm.h"

#include "game/match/scr_amm.h"

namespace rb {

GameObject* Control_Amm::bullet_container() {
  if (!container_) container_ = world().find_with_tag("AmmMap");
  return container_.get();
}

void Control_Amm::start() {
  world().set_singleton(this);
  mask_ = 0;
  for (const std::string& name : layer) {
    int l = world().layer(name);
    if (l < 0) {
      world().log().warning("Control_Amm: unknown layer '" + name + "'");
      continue;
    }
    mask_ |= 1u << unsigned(l);
  }
}

void Control_Amm::update() {
  World& w = world();
  Physics2D& phys = Physics2D::of(w);
  // Bullets are the children of the bullet container once they have started; the container is
  // far cheaper to walk than a search of the whole scene by tag.
  // A bullet fired in this frame joins the container on its first frame and is tested from then.
  bullets_.clear();
  if (GameObject* map = bullet_container()) {
    for (Transform* t : map->transform().children()) {
      GameObject& o = t->game_object();
      if (o.active_in_hierarchy() && !o.destroy_pending() && o.compare_tag(ScrAmm::kTag)) bullets_.push_back(&o);
    }
  } else {
    bullets_ = w.find_all_with_tag(ScrAmm::kTag);
  }
  for (GameObject* o : bullets_) {
    // A bullet flies along its own +x (its velocity is set that way when fired).
    const Vec3 r = o->transform().right();
    const Vec2 dir = glm::normalize(Vec2(r.x, r.y));
    const Vec3 p = o->transform().position();
    const size_t n = phys.raycast_all(Vec2(p.x, p.y), dir, kRayLength, mask_, rayHitBuffer);
    if (n == 0) continue;
    const Transform* first = rayHitBuffer[0].transform();
    if (first && &first->game_object() == o) continue;
    if (auto* amm = o->get_component<ScrAmm>()) amm->Effect();
    w.destroy(o);
  }
}

RB_COMPONENT(Control_Amm)

}  // namespace rb

#include "game/match/scr_amm.h"

#include "game/audio/game_sound.h"
#include "game/match/control_amm.h"
#include "platform/physics2d/physics2d.h"

namespace rb {

void spawn_effect(const Prefab& effect, Vec3 position) {
  if (!effect) return;
  World& w = world();
  const float turn = w.random().range(0.0f, 360.0f);
  if (GameObject* fx = w.instantiate(*effect.get(), position, quat_z_deg(turn))) w.destroy(fx, 1.0f);
}

void ScrAmm::start() {
  // Bullets live under the scene's bullet container; it sits at the origin, so keeping the local
  // values keeps the bullet where it was fired.
  // The stopper keeps the container at hand; a search of the scene per bullet would cost more
  // than the bullet's whole flight.
  Control_Amm* stopper = Control_Amm::In();
  GameObject* map = stopper ? stopper->bullet_container() : world().find_with_tag("AmmMap");
  if (map) transform().set_parent(&map->transform(), false);
}

void ScrAmm::on_trigger_enter_2d(Collider2D& other) {
  GameObject& o = other.game_object();
  if (!o.compare_tag(kTag)) return;
  auto* enemy = o.get_component<ScrAmm>();
  if (!enemy || enemy->player_ref.get() == player_ref.get()) return;
  hp -= enemy->atk;
  if (hp < 0) {
    Effect();
    world().destroy(&game_object());
  }
}

ScrAmm* take_bullet(Component& avatar, Collider2D& other, float& hp, const Prefab& effect) {
  GameObject& o = other.game_object();
  if (!o.compare_tag(ScrAmm::kTag) || o.destroy_pending()) return nullptr;
  auto* amm = o.get_component<ScrAmm>();
  if (!amm || amm->player_ref.get() == &avatar.game_object()) return nullptr;
  spawn_effect(effect, avatar.transform().position());
  play_sound("hit", avatar.transform().position());
  hp -= amm->atk;
  avatar.world().destroy(&o);
  return amm;
}

void ScrAmm::Effect() { spawn_effect(effBome, transform().position()); }

RB_COMPONENT(ScrAmm)

}  // namespace rb

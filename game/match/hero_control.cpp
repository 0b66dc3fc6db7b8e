#include "game/match/hero_control.h"

#include "game/audio/game_sound.h"
#include "game/match/ai_control.h"
#include "game/match/net_helpers.h"
#include "game/match/player_control.h"
#include "game/match/scr_amm.h"
#include "platform/physics2d/physics2d.h"

namespace rb {

// Gives 0 when there is no view, no data or no integer in first place; start then falls back to
// the `player` field.
int Hero_Control::owner_view_id() const {
  const net::NetworkView* v = match::view_of(game_object());
  if (!v) return 0;
  const net::Values& data = v->instantiation_data();
  if (!data.is_array() || data.empty() || !data[0].is_number_integer()) return 0;
  return data[0].get<int>();
}

void Hero_Control::on_network_instantiate() { invoke("delHero", kOrphanCheckDelay); }

void Hero_Control::start() {
  World& w = world();
  net::NetworkView* owner_view = nullptr;
  if (int id = owner_view_id()) owner_view = net::Network::of(w).find_view(id);
  GameObject* owner = owner_view ? &owner_view->game_object() : player.get();
  if (owner) {
    player = owner;
    Transform* container = nullptr;
    if (auto* pc = owner->get_component<Player_Control>()) {
      ai = false;
      container = pc->hero ? &pc->hero->transform() : nullptr;
      owner_anim_ = pc->anim;
    } else if (auto* bot = owner->get_component<AI_Control>()) {
      ai = true;
      container = bot->hero ? &bot->hero->transform() : nullptr;
      owner_anim_ = bot->anim;
    }
    if (container) {
      Transform& me = transform();
      me.set_parent(container, false);
      me.local_position = Vec3(0);
      me.set_as_last_sibling();
      // Keep the container in non-increasing rank; equal ranks keep their arrival order.
      for (int i = 0; i < container->child_count(); ++i) {
        Transform* c = container->child(i);
        if (c == &me) break;
        auto* other = c->game_object().get_component<Hero_Control>();
        if (other && other->hero_order < hero_order) {
          me.set_sibling_index(i);
          break;
        }
      }
    }
  }
  const bool mine = match::controls(game_object());
  game_object().set_layer(w.layer((ai || !mine) ? "Hero" : "HeroMe"));
  // The local player's own heroes are outlined: their body sprite takes the layer too.
  if (!ai && mine)
    if (Transform* body = transform().find("body")) body->game_object().set_layer(w.layer("HeroMe"));
  int_mGun = 0;
  time = w.time();
}

bool Hero_Control::owner_attacking() const {
  if (!player) return false;
  Animator* a = owner_anim_.get();
  return a && a->GetBool("a_Atk");
}

void Hero_Control::fire() {
  World& w = world();
  // The delay is charged before the checks, so a hero with no bullet or gun points also waits
  // before trying again.
  time = w.time() + hero_delay;
  if (!objAmm || MakeGun.empty()) return;
  // The index is an open field, so it is brought back into range before use.
  if (int_mGun < 0 || int_mGun >= int(MakeGun.size())) int_mGun = 0;
  GameObject* gun = MakeGun[size_t(int_mGun)].get();
  const Vec3 at = gun ? gun->transform().position() : transform().position();
  GameObject* b = w.instantiate(*objAmm.get(), at, transform().rotation());
  if (b) {
    auto* amm = b->get_component<ScrAmm>();
    if (auto* body = b->get_component<Rigidbody2D>()) {
      const Vec3 r = b->transform().right();
      body->velocity = Vec2(r.x, r.y) * (amm ? amm->speed : 0.0f);
    }
    // The bullet carries the owner avatar, not this hero: hits use it to spare the owner's own
    // army and to send the kill credit.
    if (amm) amm->player_ref = player;
    w.destroy(b, ScrAmm::kLifetime);
  }
  if (++int_mGun >= int(MakeGun.size())) int_mGun = 0;
}

void Hero_Control::update() {
  if (hero_type == Scr_Type::gun && player && owner_attacking() && world().time() > time) fire();
  if (!player && match::controls(game_object())) match::net_destroy(game_object());
}

void Hero_Control::addBox() {
  GameObject* owner = player.get();
  if (!owner) return;
  if (ai) {
    if (auto* bot = owner->get_component<AI_Control>()) bot->player_box += 30, bot->player_score += 1;
  } else if (auto* pc = owner->get_component<Player_Control>()) {
    pc->player_box += 30, pc->player_score += 1;
  }
}

void Hero_Control::delHero() {
  if (net::Network::of(world()).find_view(owner_view_id())) return;
  game_object().set_active(false);
  if (match::controls(game_object())) match::net_destroy(game_object());
}

void Hero_Control::on_trigger_enter_2d(Collider2D& other) {
  GameObject& o = other.game_object();
  if (!o.compare_tag(ScrAmm::kTag) || o.destroy_pending()) return;
  auto* amm = o.get_component<ScrAmm>();
  if (!amm) return;
  GameObject* shooter = amm->player_ref.get();
  if (!shooter || shooter == player.get()) return;
  spawn_effect(eff_bome, transform().position());
  play_sound("hit", transform().position());
  hero_hp -= amm->atk;
  amm->Effect();
  world().destroy(&o);
  if (!match::controls(game_object())) {
    if (ai) match::hand_to_shooter(game_object(), *shooter);
    return;
  }
  if (hero_hp <= 0) {
    match::send_kill_credit(*shooter);
    match::net_destroy(game_object());
  }
}

RB_COMPONENT(Hero_Control)

}  // namespace rb

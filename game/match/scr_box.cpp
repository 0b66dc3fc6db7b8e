#include "game/match/scr_box.h"

#include "game/audio/game_sound.h"
#include "game/match/ai_control.h"
#include "game/match/hero_control.h"
#include "game/match/player_control.h"
#include "game/match/scr_amm.h"
#include "platform/physics2d/physics2d.h"

namespace rb {

void ScrBox::pay_avatar(GameObject& avatar) {
  if (auto* p = avatar.get_component<Player_Control>()) {
    p->player_box += kPlayerPay;
    p->player_score += 1;
  } else if (auto* ai = avatar.get_component<AI_Control>()) {
    ai->player_box += kBotPay;
    ai->player_score += 1;
  }
}

void ScrBox::hide() {
  broken_ = true;
  // Switch off the picture and the collider: every component but this one.
  for (auto& c : game_object().components())
    if (c.get() != this) c->set_enabled(false);
  // The loop above reaches only this object's own components, so child objects are switched off
  // whole.
  for (Transform* ch : transform().children()) ch->game_object().set_active(false);
}

void ScrBox::on_trigger_enter_2d(Collider2D& other) {
  if (broken_) return;
  GameObject& o = other.game_object();
  World& w = world();
  if (o.compare_tag(ScrAmm::kTag)) {
    auto* amm = o.get_component<ScrAmm>();
    if (!amm || o.destroy_pending()) return;
    GameObject* shooter = amm->player_ref.get();
    amm->Effect();
    w.destroy(&o);
    if (!shooter) return;  // a dead shooter's bullet only explodes; the box stays
    hide();
    play_sound("box_break", transform().position());
    pay_avatar(*shooter);
    w.destroy(&game_object());
  } else if (o.compare_tag("Hero")) {
    auto* h = o.get_component<Hero_Control>();
    if (!h) return;
    hide();
    play_sound("box_point", transform().position());
    h->addBox();
    w.destroy(&game_object());
  } else if (o.compare_tag("Player")) {
    hide();
    play_sound("box_point", transform().position());
    pay_avatar(o);
    w.destroy(&game_object());
  }
}

RB_COMPONENT(ScrBox)

}  // namespace rb

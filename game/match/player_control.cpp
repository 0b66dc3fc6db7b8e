#include "game/match/player_control.h"

#include "game/audio/game_sound.h"
#include "game/match/match_links.h"
#include "game/match/net_helpers.h"
#include "game/match/ring_slots.h"
#include "game/match/scr_amm.h"
#include "platform/app/runner/device.h"
#include "platform/physics2d/physics2d.h"

namespace rb {

bool Player_Control::is_local() const { return match::controls(game_object()); }

void Player_Control::start() {
  World& w = world();
  net::Network& net = net::Network::of(w);
  const bool local = is_local();
  if (local) master_bid();
  invoke_repeating("ShowHero", 1, 1);
  cam = w.find_with_tag("MainCamera");
  setCicle();
  if (local) {
    SettingsStore& store = w.store();
    if (store.get_int("test") == 1) player_box = 99999;
    // The reward comes after test mode and replaces its box points.
    if (store.has_key("reward") && store.get_int("reward") == 1) {
      store.set_int("reward", 0);
      player_box = 500;
    }
    if (GameObject* mark = w.instantiate("Make", Vec3(0), Quat(1, 0, 0, 0))) mark->transform().set_parent(&transform(), false);
    net.set_local_score(0);
    if (const net::Player* me = net.local_player()) player_name = me->nick_name;
    match::register_with_hero_bar(*this);
    match::follow_with_camera(transform());
    play_ui_sound("match_start");
    game_object().set_layer(w.layer("PlayerMe"));
    // The body sprite takes the layer too: the outline effect films the local player's layers.
    if (Transform* body = transform().find("body")) body->game_object().set_layer(w.layer("PlayerMe"));
    if (!Device::of(w).touch_screen()) {
      if (GameObject* sticks = w.find_with_tag("UIControlPlayer")) sticks->set_active(false);
      Control_PC = true;
    } else {
      Control_PC = false;
    }
  } else {
    const net::NetworkView* v = match::view_of(game_object());
    if (const net::Player* owner = v ? v->owner() : nullptr) player_name = owner->nick_name;
    game_object().set_layer(w.layer("Player"));
  }
  match::set_label(txt_name.get(), player_name);
}

void Player_Control::setCicle() { fill_ring_slots(vector3_Cicle); }

void Player_Control::update() {
  World& w = world();
  if (hero) glide_to_slots(hero->transform(), vector3_Cicle, transform().rotation(), w.delta_time());
  if (is_local()) read_input();
}

void Player_Control::read_input() {
  World& w = world();
  const Input& in = w.input();
  const float dt = w.delta_time();
  float h = in.get_axis("Horizontal");
  float v = in.get_axis("Vertical");
  const JoystickState move = in.joystick("Move");
  if (move.touched) h = move.x, v = move.y;

  Transform& t = transform();
  Vec3 p = t.position();
  // The step is capped by length, so diagonals are no faster: at speed 12 and a 0.02 s frame, a
  // full push moves 0.24 units either way.
  p = move_towards(p, p + Vec3(h, v, 0), player_speed * dt);

  if (Control_PC)
    if (auto pointer = match::pointer_in_world(w)) angel_move = angle_deg(*pointer - Vec2(p.x, p.y));
  const JoystickState atk = in.joystick("Atk");
  // A touched attack stick overrides the pointer. The factor turns radians into degrees, so a
  // stick pushed to (0, 1) aims at 90.
  if (atk.touched) angel_move = std::atan2(atk.y, atk.x) * 57.29578f;

  // Turns by a share of the remaining angle: 7 * 0.02 is 14% in a 0.02 s frame. The cap at 1
  // prevents overshoot when a frame lasts longer than 1/7 s.
  t.set_rotation(glm::slerp(t.rotation(), quat_z_deg(angel_move), std::min(1.0f, kTurnRate * dt)));
  // The stick aims as soon as it is touched but fires past half its travel, so a player can turn
  // without shooting.
  if (Animator* a = anim.get()) a->SetBool("a_Atk", (Control_PC && in.get_button("Fire1")) || atk.distance > 0.5f);

  p.x = glm::clamp(p.x, -kArenaHalf, kArenaHalf);
  p.y = glm::clamp(p.y, -kArenaHalf, kArenaHalf);
  t.set_position(p);
}

void Player_Control::late_update() {
  // The rings keep their orientation in the world and the name stays upright however we turn.
  if (hero) hero->transform().set_rotation(Quat(1, 0, 0, 0));
  if (canvac) canvac->transform().set_rotation(Quat(1, 0, 0, 0));
}

void Player_Control::ShowHero() {
  World& w = world();
  if (is_local()) {
    net::Network::of(w).set_local_score(player_score);
    // No ceiling: 98 of 100 becomes 103.
    if (player_hp < player_hpmax) player_hp += kRegenPerSecond;
  }
  if (hero && cam) {
    const Vec3 d = transform().position() - cam->transform().position();
    // Distance is measured in the x-y plane, so the camera's own depth does not count towards the
    // 60 units.
    hero->set_active(glm::length(Vec2(d.x, d.y)) <= kCullDistance);
  }
}

void Player_Control::AddScore() {
  if (is_local()) play_ui_sound("kill");
  player_score += kKillScore;
  player_box += kKillScore;
}

void Player_Control::on_trigger_enter_2d(Collider2D& other) {
  // More bullets can touch the avatar before its removal takes effect; this keeps die from running
  // again.
  if (dead_) return;
  ScrAmm* amm = take_bullet(*this, other, player_hp, eff_bome);
  if (amm && is_local() && player_hp <= 0) die(amm->player_ref.get());
}

void Player_Control::die(GameObject* shooter) {
  dead_ = true;
  play_sound("death", transform().position());
  if (shooter) match::send_kill_credit(*shooter);
  // The avatar's own army goes with it. What this device runs for others (bots it took over,
  // bot heroes it created) stays and keeps its controller.
  if (hero) {
    std::vector<GameObject*> heroes;
    for (Transform* c : hero->transform().children())
      if (!c->game_object().destroy_pending() && match::controls(c->game_object())) heroes.push_back(&c->game_object());
    for (GameObject* h : heroes) match::net_destroy(*h);
  }
  match::net_destroy(game_object());
  match::show_end_panel();
  match::schedule_match_end(kEndDelay);
}

RB_COMPONENT(Player_Control)

}  // namespace rb

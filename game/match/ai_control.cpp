#include "game/match/ai_control.h"

#include "game/audio/game_sound.h"
#include "game/data/scr_game_data.h"
#include "game/match/match_links.h"
#include "game/match/net_helpers.h"
#include "game/match/ring_slots.h"
#include "game/match/scr_amm.h"
#include "platform/physics2d/physics2d.h"

#include <algorithm>
#include <cmath>

namespace rb {

// Each row is a recruiting style holding catalogue indices, and a repeated index raises its odds:
// row 0 holds kind 1 three times, so it comes up in 3 of 7 draws.
AI_Control::AI_Control()
    : ranHero{{{1, 1, 4, 4, 1, 0, 0},
               {0, 0, 1, 1, 1, 1, 1},
               {2, 3, 3, 4, 4, 9, 10},
               {0, 1, 3, 5, 8, 12, 12},
               {1, 6, 6, 10, 13, 12, 12},
               {2, 2, 4, 4, 4, 9, 10},
               {1, 1, 12, 13, 14, 15, 10},
               {1, 7, 8, 9, 13, 15, 10}}} {}

bool AI_Control::controlled_here() const { return match::controls(game_object()); }

void AI_Control::on_network_instantiate() { on_created(); }

void AI_Control::start() {
  // A bot placed without the networking service (a test rig) is set up on its first frame.
  if (!created_) on_created();
}

// Setting created_ first keeps start() from scheduling the timers a second time after a networked
// creation.
void AI_Control::on_created() {
  created_ = true;
  World& w = world();
  if (const net::NetworkView* v = match::view_of(game_object())) {
    const net::Values& data = v->instantiation_data();
    if (data.is_array() && !data.empty() && data[0].is_string()) player_name = data[0].get<std::string>();
  }
  if (net::Network::of(w).offline_mode()) invoke_repeating("ShowHero", 1, 1);
  cam = w.find_with_tag("MainCamera");
  // 0..58: the number of cells of the style table plus three, so most bots (51 in 59) recruit
  // from the whole catalogue and a few keep to one style row.
  step_random = w.random().range(0, 59);
  fill_ring_slots(vector3_Cicle);
  invoke_repeating("lockMove", 3, 10);
  invoke_repeating("lockPlayer", 3, 2);
  invoke_repeating("CreHero", 3, 2);
  game_object().set_layer(w.layer("Player"));
  // Only the controlling copy draws the starting amounts, 50..349 box points and 50..549 score.
  // The score reaches the other copies by the stream; the box points do not.
  if (controlled_here()) {
    player_box = 50 + w.random().range(0, 300);
    player_score = 50 + w.random().range(0, 500);
  }
  match::set_label(txt_name.get(), player_name);
}

// The counters grow before the control check, so every copy gains a point each 2 seconds and a
// device that takes the bot over already has some to spend.
void AI_Control::lockPlayer() {
  player_score += 1;
  player_box += 1;
  if (!controlled_here()) return;
  ProximitySensor* s = sensor.get();
  if (!s) return;
  s->detect();
  if (!s->nearest_with_tag("Player")) return;
  if (GameObject* n = s->nearest()) lock_tranform = n;
}

void AI_Control::lockMove() {
  if (!controlled_here()) return;
  World& w = world();
  Random& rnd = w.random();
  // Chasing aims up to 5 units off a player on each axis. With no other player in range the old
  // destination stands.
  if (mode_ai != 0) {
    const Vec3 me = transform().position();
    for (GameObject* o : w.find_all_with_tag("Player")) {
      if (o == &game_object()) continue;
      const Vec3 p = o->transform().position();
      if (glm::length(Vec2(p.x - me.x, p.y - me.y)) < 10000) {
        const int a = rnd.range(-5, 5), b = rnd.range(-5, 5);
        move_tranform = p + Vec3(float(a), float(b), 0);
      }
    }
  } else {
    const int a = rnd.range(-180, 180), b = rnd.range(-180, 180);
    move_tranform = Vec3(float(a), float(b), 0);
  }
  // Drawn after this move, so it decides the next run, 10 seconds later. The upper bound is
  // excluded: 0 or 1.
  mode_ai = rnd.range(0, 2);
}

void AI_Control::CreHero() {
  if (!controlled_here() || !hero) return;
  Transform& container = hero->transform();
  // With 17 heroes one more may join; at 18 recruiting stops.
  if (container.child_count() > kMaxHeroes - 1) return;
  World& w = world();
  Scr_GameData* data = Scr_GameData::In(w);
  if (!data || data->hero_data.empty()) return;
  const int kinds = int(data->hero_data.size());
  int kind = 0;
  if (step_random > 7)
    kind = w.random().range(0, kinds);
  else
    kind = ranHero[size_t(step_random)][size_t(w.random().range(0, 7))];
  if (kind < 0 || kind >= kinds) return;
  const herogame_data& k = data->hero_data[size_t(kind)];
  // A kind that costs too much is dropped, not saved up for: the next tick draws again.
  if (player_box < k.box) return;
  player_box -= k.box;
  const net::NetworkView* v = match::view_of(game_object());
  net::Values args = net::Values::array({v ? v->view_id() : 0});
  GameObject* h = nullptr;
  const std::string path = "Hero/" + k.objHero.name();
  if (v)
    h = net::Network::of(w).instantiate(path, Vec3(0), Quat(1, 0, 0, 0), 0, args);
  else
    h = w.instantiate(path, Vec3(0), Quat(1, 0, 0, 0));
  if (!h) return;
  h->transform().set_parent(&container, false);
}

void AI_Control::ShowHero() {
  if (!hero || !cam) return;
  const Vec3 d = transform().position() - cam->transform().position();
  hero->set_active(glm::length(Vec2(d.x, d.y)) <= kCullDistance);
}

void AI_Control::AddScore() {
  player_score += kKillScore;
  player_box += kKillScore;
}

// atan2 gives radians and 57.29578 turns them into degrees: a target straight above, d = (0, 5),
// gives 90.
Quat AI_Control::XLookRotation2D(Vec3 targetTransform, Vec3 targetHero) {
  const Vec3 d = targetTransform - targetHero;
  return quat_z_deg(std::atan2(d.y, d.x) * 57.29578f);
}

void AI_Control::update() {
  World& w = world();
  const float dt = w.delta_time();
  // Runs on every copy, ahead of the control check, since hero positions in the formation are
  // worked out locally.
  if (hero) glide_to_slots(hero->transform(), vector3_Cicle, transform().rotation(), dt);
  if (!controlled_here()) return;
  Transform& t = transform();
  t.set_position(move_towards(t.position(), move_tranform, player_speed * dt));
  Animator* a = anim.get();
  if (GameObject* target = lock_tranform.get()) {
    t.set_rotation(XLookRotation2D(target->transform().position(), t.position()));
    if (a) a->SetBool("a_Atk", true);
  } else if (a) {
    a->SetBool("a_Atk", false);
  }
}

// Undoes the turn update() gave the body, so the label and the hero container stay upright; it has
// to run after update().
void AI_Control::late_update() {
  if (canvac) canvac->transform().set_rotation(Quat(1, 0, 0, 0));
  if (hero) hero->transform().set_rotation(Quat(1, 0, 0, 0));
}

void AI_Control::on_trigger_enter_2d(Collider2D& other) {
  ScrAmm* amm = take_bullet(*this, other, player_hp, eff_bome);
  if (!amm) return;
  GameObject* shooter = amm->player_ref.get();
  if (!controlled_here()) {
    if (shooter) match::hand_to_shooter(game_object(), *shooter);
    return;
  }
  if (player_hp > 0) return;
  play_sound("death", transform().position());
  if (shooter) match::send_kill_credit(*shooter);
  // Its heroes that another device took over by hitting them are that device's to remove: they
  // go there by the orphan check once the bot is gone.
  if (hero) {
    std::vector<GameObject*> heroes;
    for (Transform* c : hero->transform().children())
      if (!c->game_object().destroy_pending() && match::controls(c->game_object())) heroes.push_back(&c->game_object());
    for (GameObject* h : heroes) match::net_destroy(*h);
  }
  match::net_destroy(game_object());
}

void AI_Control::on_serialize_write(net::Values& out) {
  // Health goes as a whole number: bullets take whole amounts, and the bar shows no finer.
  out.push_back(std::int32_t(std::lround(std::clamp(player_hp, -1.0e6f, 1.0e6f))));
  out.push_back(player_score);
}

void AI_Control::on_serialize_read(const net::Values& in, size_t& at) {
  // Both values are checked before either is stored, so a half-valid pair is never applied. With
  // at = 3 and 4 values, 5 > 4 rejects it.
  if (at + 2 > in.size() || !in[at].is_number() || !in[at + 1].is_number_integer()) {
    at = in.size();  // a malformed stream changes nothing
    return;
  }
  player_hp = in[at++].get<float>();
  player_score = in[at++].get<int32_t>();
}

RB_COMPONENT(AI_Control)

}  // namespace rb

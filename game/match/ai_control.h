// A bot: a computer-controlled avatar, created by the master client as a room-owned networked
// object with its name as instantiation data. The copy on the controlling device decides
// everything (where to go, whom to aim at, what to recruit, when it dies); the other copies show
// it, carry its heroes in formation and apply hits. A copy hit on a device that does not control
// the bot hands the bot to the player who owns the shooting avatar. The controlling device streams
// the bot's health and score to the others.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "game/match/animator.h"
#include "platform/core/world.h"
#include "platform/net/network.h"
#include "platform/sensor/proximity_sensor.h"

namespace rb {

class AI_Control : public Component, public net::NetObserved {
 public:
  float player_hp = 60;          // health (streamed by the controlling device)
  float player_speed = 9;        // units per second
  Vec3 move_tranform{0, 0, 0};   // where the bot is heading
  Ref<GameObject> lock_tranform; // what it aims at; empty until the first lock
  int32_t player_score = 0;      // streamed by the controlling device
  int32_t player_box = 0;        // each copy keeps its own
  int32_t mode_ai = 0;           // next movement decision: 0 roam, 1 chase
  Ref<GameObject> hero;          // hero container
  Ref<Animator> anim;            // "a_Atk": the bot's heroes fire while it is on
  std::vector<Vec3> vector3_Cicle;
  Ref<ProximitySensor> sensor;
  int32_t step_random = 0;       // recruiting style, drawn at creation
  std::array<std::array<int32_t, 7>, 8> ranHero;
  Ref<GameObject> cam;
  std::string player_name;
  Prefab eff_bome;
  Ref<GameObject> canvac;
  Ref<GameObject> txt_name;

  AI_Control();

  static void declare(Declare<AI_Control>& d) {
    d.field("player_hp", &AI_Control::player_hp)
        .field("player_speed", &AI_Control::player_speed)
        .field("move_tranform", &AI_Control::move_tranform)
        .field("lock_tranform", &AI_Control::lock_tranform)
        .field("player_score", &AI_Control::player_score)
        .field("player_box", &AI_Control::player_box)
        .field("mode_ai", &AI_Control::mode_ai)
        .field("hero", &AI_Control::hero)
        .field("anim", &AI_Control::anim)
        .field("sensor", &AI_Control::sensor)
        .field("step_random", &AI_Control::step_random)
        .field("cam", &AI_Control::cam)
        .field("player_name", &AI_Control::player_name)
        .field("eff_bome", &AI_Control::eff_bome)
        .field("canvac", &AI_Control::canvac)
        .field("txt_name", &AI_Control::txt_name)
        .method("lockMove", &AI_Control::lockMove)
        .method("lockPlayer", &AI_Control::lockPlayer)
        .method("CreHero", &AI_Control::CreHero)
        .method("ShowHero", &AI_Control::ShowHero)
        .method("AddScore", &AI_Control::AddScore)
        .rpc("AddScore", &AI_Control::AddScore);
  }

  void on_network_instantiate() override;
  void start() override;
  void update() override;
  void late_update() override;
  void on_trigger_enter_2d(Collider2D& other) override;
  void on_serialize_write(net::Values& out) override;
  void on_serialize_read(const net::Values& in, size_t& at) override;

  void lockMove();
  void lockPlayer();
  void CreHero();
  void ShowHero();
  void AddScore();

  // The turn about z that points an object's +x axis from `targetHero` towards `targetTransform`.
  static Quat XLookRotation2D(Vec3 targetTransform, Vec3 targetHero);

  bool controlled_here() const;

  static constexpr int kMaxHeroes = 18;
  static constexpr int kKillScore = 20;
  static constexpr float kCullDistance = 60;

 private:
  void on_created();
  bool created_ = false;
};

}  // namespace rb

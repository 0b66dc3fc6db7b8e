// A player's avatar. Every device in the room holds a copy; only the local avatar (the copy the
// device's own player controls) reads input, moves, aims, sets the attack flag "a_Atk", publishes
// the score, regenerates and decides its own death. Every copy glides its heroes to their ring
// slots, turns them with the avatar, takes hits from the bullets its device simulates and shows its
// owner's name. Remote copies follow the owner through AvatarSync.
//
// The master-client housekeeping (the bid, setMaster and KickPlayer) also lives on this class,
// in player_control_master.cpp.
#pragma once

#include <string>
#include <vector>

#include "game/match/animator.h"
#include "platform/core/world.h"
#include "platform/net/network.h"

namespace rb {

class Player_Control : public Component {
 public:
  std::string player_name;      // the owner's nick name
  int32_t player_score = 0;     // +10 per kill credit, +1 per box
  int32_t player_box = 0;       // box points, spent on heroes
  float player_speed = 12;      // units per second
  float player_hp = 100;        // health
  float player_hpmax = 100;     // regenerates while below this
  Ref<GameObject> hero;         // the hero container; its children are the heroes in slot order
  std::vector<Vec3> vector3_Cicle;  // the 50 ring slots
  Ref<Animator> anim;           // carries "a_Atk"
  Ref<GameObject> cam;          // the main camera, taken at start
  bool Control_PC = false;      // aim by pointer, attack by "Fire1"
  Prefab eff_bome;              // hit effect
  Ref<GameObject> canvac;       // the name label's canvas, kept upright
  Ref<GameObject> txt_name;     // the name label
  float angel_move = 0;         // aim angle, degrees about z

  static void declare(Declare<Player_Control>& d) {
    d.field("player_name", &Player_Control::player_name)
        .field("player_score", &Player_Control::player_score)
        .field("player_box", &Player_Control::player_box)
        .field("player_speed", &Player_Control::player_speed)
        .field("player_hp", &Player_Control::player_hp)
        .field("player_hpmax", &Player_Control::player_hpmax)
        .field("hero", &Player_Control::hero)
        .field("anim", &Player_Control::anim)
        .field("cam", &Player_Control::cam)
        .field("Control_PC", &Player_Control::Control_PC)
        .field("eff_bome", &Player_Control::eff_bome)
        .field("canvac", &Player_Control::canvac)
        .field("txt_name", &Player_Control::txt_name)
        .field("angel_move", &Player_Control::angel_move)
        .method("setCicle", &Player_Control::setCicle)
        .method("ShowHero", &Player_Control::ShowHero)
        .method("AddScore", &Player_Control::AddScore)
        .rpc("AddScore", &Player_Control::AddScore)
        .method("setMaster", &Player_Control::setMaster);
  }

  void start() override;
  void update() override;
  void late_update() override;
  void on_trigger_enter_2d(Collider2D& other) override;

  void setCicle();
  // Every second: publish the score and regenerate (local avatar); cull the army by distance.
  void ShowHero();
  // The kill credit: +10 score, +10 box points.
  void AddScore();
  // The master client's check for players without an avatar (player_control_master.cpp).
  void setMaster();
  Co KickPlayer(int playerkicj);

  // This copy is the one the device's own player controls.
  bool is_local() const;
  bool dead() const { return dead_; }

  static constexpr float kCullDistance = 60;    // units from the camera
  static constexpr float kRegenPerSecond = 5;
  static constexpr float kTurnRate = 7;         // fraction of the turn per second
  static constexpr float kArenaHalf = 200;
  static constexpr int kKillScore = 10;
  static constexpr float kEndDelay = 45;        // seconds from death to the match's end
  static constexpr float kMasterCheckDelay = 3;
  static constexpr float kKickGrace = 20;

 private:
  void master_bid();
  void read_input();
  void die(GameObject* shooter);
  bool dead_ = false;
};

}  // namespace rb

// A hero: one unit of an avatar's army. Every device holds a copy; each copy finds its owner
// avatar by the network view id in its instantiation data, joins the owner's hero container at
// the place its rank gives it (higher `hero_order` nearer the front, equal ranks in arrival
// order), and from then on the owner glides it to its ring slot. Gun heroes fire while the owner's
// attack flag "a_Atk" is on; every hero soaks up enemy bullets and collects boxes for its owner.
// Only the device that controls a hero decides its death.
#pragma once

#include <vector>

#include "game/data/scr_game_data.h"
#include "game/match/animator.h"
#include "platform/core/world.h"
#include "platform/net/network.h"

namespace rb {


class Hero_Control : public Component, public net::NetObserved {
 public:
  int32_t hero_order = 0;                        // rank in the formation
  Scr_Type::heroType hero_type = Scr_Type::none;
  float hero_hp = 20;                            // health
  float hero_delay = 0.5f;                       // seconds between shots
  Prefab objAmm;                                 // the bullet this hero fires
  std::vector<Ref<GameObject>> MakeGun;          // gun points, used in turn
  int32_t int_mGun = 0;                          // index of the next gun point
  double time = 0;                               // engine time after which the next shot may go
  Ref<GameObject> player;                        // the owner avatar; empty when gone or never found
  bool ai = false;                               // the owner is a bot
  Prefab eff_bome;                               // hit effect

  static void declare(Declare<Hero_Control>& d) {
    d.field("hero_order", &Hero_Control::hero_order)
        .field("hero_type", &Hero_Control::hero_type)
        .field("hero_hp", &Hero_Control::hero_hp)
        .field("hero_delay", &Hero_Control::hero_delay)
        .field("objAmm", &Hero_Control::objAmm)
        .field("MakeGun", &Hero_Control::MakeGun)
        .field("int_mGun", &Hero_Control::int_mGun)
        .field("time", &Hero_Control::time)
        .field("player", &Hero_Control::player)
        .field("ai", &Hero_Control::ai)
        .field("eff_bome", &Hero_Control::eff_bome)
        .method("addBox", &Hero_Control::addBox)
        .method("delHero", &Hero_Control::delHero);
  }

  void on_network_instantiate() override;
  void start() override;
  void update() override;
  void on_trigger_enter_2d(Collider2D& other) override;

  // A box this hero touched pays its owner 30 box points and 1 score point.
  void addBox();
  // The orphan check, 10 seconds after networked creation.
  void delHero();

  static constexpr float kOrphanCheckDelay = 10;  // seconds

  // The owner's attack flag (false without an owner or animator).
  bool owner_attacking() const;

 private:
  int owner_view_id() const;
  void fire();
  Ref<Animator> owner_anim_;  // the owner's animator, found at start
};

}  // namespace rb

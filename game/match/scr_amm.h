// A bullet. Gun heroes fire it (Hero_Control), it flies straight for at most 2 seconds, and it
// cancels out against bullets of other shooters: each bullet of a pair loses the other's `atk` from
// its `hp` and goes only when that leaves it below 0, so a strong bullet ploughs through weak ones.
// Avatars, heroes, bots and boxes handle their own contacts with bullets and read `player_ref`
// and `atk`. Bullets are local to each device and never cross the network.
#pragma once

#include "platform/core/world.h"

namespace rb {

class ScrAmm : public Component {
 public:
  Ref<GameObject> player_ref;  // the shooter: the avatar whose hero fired this bullet
  float hp = 1;                // strength against enemy bullets
  float atk = 10;              // damage dealt to what it hits, enemy bullets included
  float speed = 30;            // units per second, given once at firing
  Prefab effBome;              // explosion effect

  static void declare(Declare<ScrAmm>& d) {
    d.field("player_ref", &ScrAmm::player_ref)
        .field("hp", &ScrAmm::hp)
        .field("atk", &ScrAmm::atk)
        .field("speed", &ScrAmm::speed)
        .field("effBome", &ScrAmm::effBome)
        .method("Effect", &ScrAmm::Effect);
  }

  void start() override;
  void on_trigger_enter_2d(Collider2D& other) override;

  // Shows the explosion where the bullet is; the bullet itself stays.
  void Effect();

  static constexpr const char* kTag = "Amm";
  static constexpr float kLifetime = 2;  // seconds
};

// Creates `effect` at `position` with a random turn about z and removes it a second later.
void spawn_effect(const Prefab& effect, Vec3 position);

// An avatar (player's or bot's) touched by `other`: when it is a live bullet that the avatar did
// not fire itself, shows `effect`, takes the bullet's strength off `hp`, spends the bullet and
// returns it (its shooter may be gone: `player_ref` then tests empty). Null for anything else.
ScrAmm* take_bullet(Component& avatar, Collider2D& other, float& hp, const Prefab& effect);

}  // namespace rb

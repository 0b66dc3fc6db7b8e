// The settings asset: the network version string, the hero bar's hotkeys and the hero catalogue.
// One read-only asset in content/resources/GameSetting.json, reached through Scr_GameData::In().
#pragma once

#include <string>
#include <vector>

#include "platform/core/world.h"

namespace rb {

// The hero kinds' behaviours. Only `gun` is tested anywhere: such heroes fire.
struct Scr_Type {
  enum heroType : int32_t { none = 0, block = 1, gun = 2 };
};

// One hero kind of the catalogue; its index is its identity everywhere.
struct herogame_data {
  Prefab objHero;    // the kind's hero template, also loadable at "Hero/" + its name
  int32_t box = 0;   // box points to recruit one in a match, 0..200
  int32_t gold = 0;  // gold to unlock it in the shop, 0..10000
  float delay = 0;   // seconds of the hero button's cooldown after a recruit, 0..10

  static void declare(Declare<herogame_data>& d) {
    d.field("objHero", &herogame_data::objHero)
        .field("box", &herogame_data::box)
        .field("gold", &herogame_data::gold)
        .field("delay", &herogame_data::delay);
  }
};

class Scr_GameData {
 public:
  std::string verNetwork;
  std::vector<KeyCode> KeyHero;
  std::vector<herogame_data> hero_data;

  static void declare(Declare<Scr_GameData>& d) {
    d.field("verNetwork", &Scr_GameData::verNetwork)
        .field("KeyHero", &Scr_GameData::KeyHero)
        .field("hero_data", &Scr_GameData::hero_data);
  }

  // The asset of the current world, loaded on first use and again if the engine unloaded it.
  // nullptr (with one error line per world naming the resource) when it cannot be loaded.
  static Scr_GameData* In();
  static Scr_GameData* In(World& w);

  static constexpr const char* kResourcePath = "GameSetting";
  static constexpr int kBasicKinds = 6;  // kinds 0..5 are unlocked at first run
};

}  // namespace rb

// One device on a hand-driven clock, offline and in its local room, over the real content folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include "game/match/ai_control.h"
#include "game/match/animator.h"
#include "game/match/control_amm.h"
#include "game/match/control_map.h"
#include "game/match/hero_control.h"
#include "game/match/player_control.h"
#include "game/match/scr_amm.h"
#include "game/match/scr_box.h"
#include "platform/app/runner/device.h"
#include "platform/net/network.h"
#include "platform/physics2d/physics2d.h"

namespace rb::test {

inline constexpr float kDt = 1.0f / 30;

struct MatchWorld {
  World w;
  World::Scope scope{w};

  explicit MatchWorld(uint64_t seed = 7) : w(options(seed)) {
    net().set_offline_mode(true);
    net().create_room("room");
  }
  static WorldOptions options(uint64_t seed) {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = seed;
    return o;
  }
  // A failing test shows what the device logged.
  ~MatchWorld() {
    if (!testing::Test::HasFailure()) return;
    for (const LogLine& l : w.log().lines())
      if (l.level != LogLevel::info) std::fprintf(stderr, "[%s] %s\n", log_level_name(l.level), l.text.c_str());
  }
  net::Network& net() { return net::Network::of(w); }

  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) w.step(kDt);
  }
  void run(float seconds) { step(int(seconds / kDt + 0.5f)); }

  Player_Control* player(Vec3 at = Vec3(0)) {
    GameObject* o = net().instantiate("Player", at, Quat(1, 0, 0, 0));
    return o ? o->get_component<Player_Control>() : nullptr;
  }
  AI_Control* bot(Vec3 at = Vec3(0), const std::string& name = "gust123") {
    GameObject* o = net().instantiate_room_object("AI001", at, Quat(1, 0, 0, 0), 0, net::Values::array({name}));
    return o ? o->get_component<AI_Control>() : nullptr;
  }
  // A hero of `kind` ("Squire", ...) recruited for the avatar with network view `owner`.
  Hero_Control* hero(const std::string& kind, GameObject& owner, Vec3 at = Vec3(500, 500, 0)) {
    int id = owner.get_component<net::NetworkView>()->view_id();
    GameObject* o = net().instantiate("Hero/" + kind, at, Quat(1, 0, 0, 0), 0, net::Values::array({id}));
    return o ? o->get_component<Hero_Control>() : nullptr;
  }
  // A bullet fired by `shooter` (may be null), sitting still at `at` so it touches what is there.
  ScrAmm* bullet(GameObject* shooter, Vec3 at, float atk = 10, float hp = 1, const char* kind = "Amm/Basic") {
    GameObject* o = w.instantiate(kind, at, Quat(1, 0, 0, 0));
    auto* a = o->get_component<ScrAmm>();
    a->player_ref = shooter;
    a->atk = atk;
    a->hp = hp;
    return a;
  }
  size_t count_tag(const char* tag) const { return w.find_all_with_tag(tag).size(); }
};

}  // namespace rb::test

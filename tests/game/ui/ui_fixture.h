// One device on a hand-driven clock, offline in its local room, with the match interface scene
// loaded from the real content folder. The arena itself is left out: these tests are about what
// the player sees and touches.
#pragma once

#include <gtest/gtest.h>

#include "game/data/scr_game_data.h"
#include "game/match/ai_control.h"
#include "game/match/player_control.h"
#include "game/ui/btn_hero.h"
#include "game/ui/ui_hero.h"
#include "platform/net/network.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"

namespace rb::test {

inline constexpr float kDt = 1.0f / 30;

struct UiWorld {
  World w;
  World::Scope scope{w};

  explicit UiWorld(std::function<void(SettingsStore&)> prefs = {}, uint64_t seed = 11) : w(options(seed)) {
    if (prefs) prefs(w.store());
    UiService::of(w);  // the widget classes, before content names them
    net().set_offline_mode(true);
    net().create_room("room");
    EXPECT_TRUE(w.load_scene("room_game_ui")) << log_text();
    step(2);  // the scene's first frame builds the bar; the buttons start on the next
  }
  static WorldOptions options(uint64_t seed) {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = seed;
    return o;
  }
  net::Network& net() { return net::Network::of(w); }
  std::string log_text() {
    std::string all;
    for (auto& l : w.log().lines()) all += l.text + "\n";
    return all;
  }
  UI_Hero& bar() { return *UI_Hero::In(); }
  const Scr_GameData& data() { return *Scr_GameData::In(w); }

  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) w.step(kDt);
  }
  void run(float seconds) { step(int(seconds / kDt + 0.5f)); }

  // The local avatar, started (it registers with the bar on its first frame).
  Player_Control& avatar(int box = 0, Vec3 at = Vec3(0)) {
    GameObject* o = net().instantiate("Player", at, Quat(1, 0, 0, 0));
    auto* p = o->get_component<Player_Control>();
    step();
    p->player_box = box;
    return *p;
  }
  AI_Control& bot(const std::string& name, Vec3 at) {
    GameObject* o = net().instantiate_room_object("AI001", at, Quat(1, 0, 0, 0), 0, net::Values::array({name}));
    return *o->get_component<AI_Control>();
  }
  int army(const Player_Control& p) { return p.hero ? p.hero->transform().child_count() : 0; }
  std::vector<int> kinds_in_bar() {
    std::vector<int> out;
    for (BtnHero* b : bar().buttons()) out.push_back(b->idd);
    return out;
  }
  BtnHero& button(int place) { return *bar().buttons().at(size_t(place)); }
  void press_key(const std::string& key) {
    w.input().set_key(key, true);
    step();
    w.input().set_key(key, false);
    step();
  }
};

}  // namespace rb::test

// The outline in the match, headless through the real arena scene: it films the local player's
// own avatar and heroes (their body sprites carry the layers) and nobody else's.
#include <gtest/gtest.h>

#include "game/match/ai_control.h"
#include "game/match/hero_control.h"
#include "game/match/player_control.h"
#include "game/render/outline_system.h"
#include "platform/app/runner/device.h"
#include "platform/net/network.h"
#include "platform/render/system/render_service.h"

using namespace rb;

TEST(MatchOutline, FilmsTheLocalArmyAndNobodyElse) {
  World w;
  World::Scope scope(w);
  RenderService::of(w).set_headless_stats(true);
  Device::of(w).set_platform(Platform::desktop);
  net::Network::of(w).set_offline_mode(true);
  w.store().set_string("name", "gust321");
  w.store().set_int("test", 1);  // box points to recruit with
  net::Network::of(w).set_nick_name("gust321");
  ASSERT_TRUE(w.load_scene("room_game"));
  w.run(2.0f, 1 / 30.f);
  w.input().set_key("Alpha1", true);
  w.step(1 / 30.f);
  w.input().set_key("Alpha1", false);
  w.run(6.0f, 1 / 30.f);  // bots arrive with armies of their own

  auto outlines = w.find_components("OutlineSystem");
  ASSERT_EQ(outlines.size(), 1u);
  auto* os = static_cast<OutlineSystem*>(outlines[0]);
  const uint32_t mask = os->outlineLayer.value(w);
  auto filmed = [&](GameObject& o) {
    Transform* body = o.transform().find("body");
    return body && (mask & (1u << body->game_object().layer())) != 0;
  };
  int mine = 0, others = 0, my_heroes = 0;
  for (Component* c : w.find_components("Player_Control")) {
    EXPECT_TRUE(filmed(c->game_object())) << "the local avatar's body is on the outline layers";
    ++mine;
  }
  for (Component* c : w.find_components("AI_Control")) {
    EXPECT_FALSE(filmed(c->game_object())) << "a bot is not outlined";
    ++others;
  }
  for (Component* c : w.find_components("Hero_Control")) {
    auto* h = static_cast<Hero_Control*>(c);
    const bool is_mine = c->game_object().layer() == w.layer("HeroMe");
    EXPECT_EQ(filmed(h->game_object()), is_mine) << "only the local player's heroes are outlined";
    my_heroes += is_mine;
  }
  EXPECT_EQ(mine, 1);
  EXPECT_GE(my_heroes, 1) << "the recruited hero";
  EXPECT_GE(others, 1) << "bots to compare with";
  ASSERT_NE(os->renTexOut, nullptr);
  EXPECT_EQ(os->renTexOut->width(), 640) << "half of the 1280 x 720 screen";
  for (const LogLine& l : w.log().lines()) EXPECT_EQ(l.text.find("OutlineSystem"), std::string::npos) << l.text;
}

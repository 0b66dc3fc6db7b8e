// The lobby's gold fireworks, headless through the real lobby scene: gold earned while away (a
// match's exit conversion) sets them off on return; spending does not; they end by themselves.
#include <gtest/gtest.h>

#include "game/render/gold_celebration.h"
#include "platform/app/runner/device.h"
#include "platform/net/network.h"
#include "platform/render/system/render_service.h"

using namespace rb;

namespace {

GoldCelebration* celebration(World& w) {
  auto all = w.find_components("GoldCelebration");
  return all.empty() ? nullptr : static_cast<GoldCelebration*>(all[0]);
}

}  // namespace

TEST(GoldCelebration, GoldEarnedWhileAwayLightsUpTheLobbyOnReturn) {
  World w;
  World::Scope scope(w);
  RenderService::of(w).set_headless_stats(true);
  Device::of(w).set_platform(Platform::desktop);
  net::Network::of(w).set_offline_mode(true);
  ASSERT_TRUE(w.load_scene("room_name"));
  w.run(0.5f, 1 / 30.f);
  GoldCelebration* c = celebration(w);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->celebrating()) << "the first visit only notes the gold";
  ASSERT_NE(c->view.get(), nullptr);
  EXPECT_FALSE(c->view->game_object().active_in_hierarchy()) << "idle: the picture is hidden";
  const int idle_renders = RenderService::of(w).last_stats().camera_renders;

  w.store().set_int("gold", w.store().get_int("gold") - 300);  // a purchase in the shop
  w.run(0.2f, 1 / 30.f);
  EXPECT_FALSE(c->celebrating());

  // Away (the match), back with more gold: the lobby is a new scene, the memory is the world's.
  ASSERT_TRUE(w.load_scene("room_game_room"));
  w.step(1 / 30.f);
  w.store().set_int("gold", w.store().get_int("gold") + 120);
  ASSERT_TRUE(w.load_scene("room_name"));
  w.run(0.3f, 1 / 30.f);
  c = celebration(w);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->celebrating());
  EXPECT_TRUE(c->film->enabled());
  EXPECT_TRUE(c->view->game_object().active_in_hierarchy());
  ASSERT_NE(c->sparks.get(), nullptr);
  EXPECT_GT(c->sparks->projectiles.size(), 0u);
  EXPECT_EQ(RenderService::of(w).last_stats().camera_renders, idle_renders + 1)
      << "the fireworks' camera films while they last";

  w.run(3.0f, 1 / 30.f);
  EXPECT_FALSE(c->celebrating()) << "and they end by themselves";
  EXPECT_TRUE(c->sparks->projectiles.empty());
  EXPECT_FALSE(c->film->enabled());
  EXPECT_FALSE(c->view->game_object().active_in_hierarchy());
  EXPECT_EQ(RenderService::of(w).last_stats().camera_renders, idle_renders);
}

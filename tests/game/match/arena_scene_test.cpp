// The arena scene as a player gets it offline: the setup, the bullet container at the origin,
// the bullet stopper's mask over the obstacles, the avatar made by the room controller, and the
// death path through the hero bar's end panel and the room controller's end of the match.
#include "match_fixture.h"

namespace rb::test {
namespace {

struct Arena : ::testing::Test {
  World w{MatchWorld::options(5)};
  World::Scope scope{w};
  void SetUp() override {
    Device::of(w).set_platform(Platform::desktop);
    Device::of(w).set_internet(true);
    net::Network::of(w).set_offline_mode(true);
    w.store().set_string("name", "gust321");
    net::Network::of(w).set_nick_name("gust321");
    ASSERT_TRUE(w.load_scene("room_game"));
    w.step(kDt);
  }
  void TearDown() override {
    if (!HasFailure()) return;
    for (const LogLine& l : w.log().lines())
      if (l.level != LogLevel::info) std::fprintf(stderr, "[%s] %s\n", log_level_name(l.level), l.text.c_str());
  }
  void run(float s) { w.run(s, kDt); }
  Player_Control* avatar() {
    auto all = w.find_components("Player_Control");
    return all.empty() ? nullptr : static_cast<Player_Control*>(all[0]);
  }
};

TEST_F(Arena, ComesUpWithItsSetupAndTheLocalAvatar) {
  EXPECT_EQ(w.scene_name(), "room_game");
  GameObject* map = w.find_with_tag("AmmMap");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->transform().position(), Vec3(0));
  EXPECT_EQ(map->transform().rotation(), Quat(1, 0, 0, 0));
  EXPECT_EQ(map->transform().lossy_scale(), Vec3(1));
  auto setups = w.find_components("Control_Map");
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(static_cast<Control_Map*>(setups[0])->MaxAI, static_cast<Control_Map*>(setups[0])->maxAI_Offline);
  EXPECT_GE(w.find_all_with_tag("Box").size(), 101u);

  // Every obstacle sits on a layer the bullet stopper tests.
  auto stoppers = w.find_components("Control_Amm");
  ASSERT_EQ(stoppers.size(), 1u);
  const auto& mask_layers = static_cast<Control_Amm*>(stoppers[0])->layer;
  size_t obstacles = 0;
  for (GameObject* o : w.find_all_with_tag("Obstacle")) {
    ++obstacles;
    const std::string& layer = w.project().layers[size_t(o->layer())];
    EXPECT_NE(std::find(mask_layers.begin(), mask_layers.end(), layer), mask_layers.end()) << o->name;
    EXPECT_NE(o->get_component<Collider2D>(), nullptr) << o->name;
  }
  EXPECT_GT(obstacles, 4u);

  Player_Control* p = avatar();
  ASSERT_NE(p, nullptr);
  w.step(kDt);  // made in the controller's first frame, the avatar starts in the next
  EXPECT_TRUE(p->is_local());
  EXPECT_EQ(p->player_name, "gust321");
  run(6.0f);
  EXPECT_GE(w.find_components("AI_Control").size(), 2u);
}

TEST_F(Arena, ABulletFiredAtAnObstacleStopsThere) {
  // The first pillar; a bullet placed half a unit short of its face, flying into it.
  GameObject* pillar = w.find("Obstacles/Pillar0");
  ASSERT_NE(pillar, nullptr);
  const Vec3 c = pillar->transform().position();
  GameObject* b = w.instantiate("Amm/Arrow", c + Vec3(-2.5f, 0, 0), Quat(1, 0, 0, 0));
  Ref<GameObject> bullet(b);
  b->get_component<Rigidbody2D>()->velocity = Vec2(1, 0);
  w.step(kDt);
  w.step(kDt);
  EXPECT_FALSE(bullet);
}

TEST_F(Arena, DeathShowsTheEndPanelAndEndsTheMatch45SecondsLater) {
  Player_Control* p = avatar();
  ASSERT_NE(p, nullptr);
  GameObject* shooter = w.create_object("shooter");
  GameObject* b = w.instantiate("Amm/Bomb", p->transform().position(), Quat(1, 0, 0, 0));
  b->get_component<ScrAmm>()->player_ref = shooter;
  b->get_component<ScrAmm>()->atk = 1000;
  Ref<Player_Control> alive(p);
  w.step(kDt);
  EXPECT_FALSE(alive) << "dead, and gone at the end of that frame";
  w.step(kDt);
  EXPECT_EQ(avatar(), nullptr);
  GameObject* panel = nullptr;
  for (GameObject* o : w.objects())
    if (o && o->name == "panel_end") panel = o;
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->active_self());
  run(44.0f);
  EXPECT_EQ(w.scene_name(), "room_game");
  run(2.0f);
  EXPECT_EQ(w.scene_name(), "room_name");  // the offline disconnect, with the internet reachable
}

}  // namespace
}  // namespace rb::test

#include "match_fixture.h"

namespace rb::test {
namespace {

// The arena's setup object alone, with the caps given.
Control_Map* setup(MatchWorld& m, int cap_offline) {
  GameObject* o = m.w.create_object("ControlMap");
  auto* c = o->add_component<Control_Map>();
  c->maxAI_Offline = cap_offline;
  return c;
}

TEST(MatchSetup, FirstFrameLaysOut101BoxesOnTheIntegerGridAndHoldsMessagesForASecond) {
  MatchWorld m;
  setup(m, 0);
  m.step();
  EXPECT_EQ(m.count_tag("Box"), 101u);  // the refill's first step, then newGame's 100
  EXPECT_FALSE(m.net().message_queue_running());
  for (GameObject* b : m.w.find_all_with_tag("Box")) {
    const Vec3 p = b->transform().position();
    EXPECT_EQ(p.x, std::floor(p.x));
    EXPECT_GE(p.x, -200);
    EXPECT_LE(p.x, 199);
    EXPECT_GE(p.y, -200);
    EXPECT_LE(p.y, 199);
    EXPECT_EQ(p.z, 0);
  }
  m.run(0.9f);
  EXPECT_FALSE(m.net().message_queue_running());
  m.run(0.2f);
  EXPECT_TRUE(m.net().message_queue_running());
}

TEST(MatchSetup, RefillAddsOneBoxEveryThirdOfASecondUpTo200) {
  MatchWorld m;
  setup(m, 0);
  m.step();
  m.run(3.0f);  // 10 more refill steps
  EXPECT_EQ(m.count_tag("Box"), 111u);
  m.run(40.0f);
  EXPECT_EQ(m.count_tag("Box"), 200u);
  m.run(3.0f);
  EXPECT_EQ(m.count_tag("Box"), 200u);
  // Broken boxes are replaced at the same pace.
  auto boxes = m.w.find_all_with_tag("Box");
  for (int i = 0; i < 5; ++i) m.w.destroy(boxes[size_t(i)]);
  m.step();
  EXPECT_EQ(m.count_tag("Box"), 195u);
  m.run(1.0f);
  EXPECT_LE(m.count_tag("Box"), 199u);
  m.run(1.0f);
  EXPECT_EQ(m.count_tag("Box"), 200u);
}

TEST(MatchSetup, BotsAreAddedEveryTwoSecondsUntilAvatarsReachTheCap) {
  struct Case {
    int cap;
    int players;
    size_t bots_expected;
  } cases[] = {{0, 0, 0}, {3, 0, 3}, {8, 3, 5}, {2, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap << ", players " << c.players);
    MatchWorld m;
    // Stand-ins for other players' avatars: objects tagged "Player" count against the cap.
    for (int i = 0; i < c.players; ++i) m.w.create_object("avatar")->tag = "Player";
    Control_Map* map = setup(m, c.cap);
    m.step();
    EXPECT_EQ(map->MaxAI, c.cap);
    m.run(2.0f * float(c.cap + 2));
    size_t bots = m.w.find_components("AI_Control").size();
    EXPECT_EQ(bots, c.bots_expected);
    for (Component* b : m.w.find_components("AI_Control")) {
      auto* ai = static_cast<AI_Control*>(b);
      EXPECT_EQ(ai->player_name.size(), 7u);
      EXPECT_EQ(ai->player_name.rfind("gust", 0), 0u);
      EXPECT_TRUE(ai->controlled_here());
    }
  }
}

TEST(MatchSetup, BotPositionsStayInsideTheSpawnSquare) {
  MatchWorld m(11);
  setup(m, 8);
  m.step();
  // Placement is read at creation, before the bots walk anywhere.
  std::vector<Vec3> spawned;
  for (int i = 0; i < 10 * 60; ++i) {
    for (Component* b : m.w.find_components("AI_Control"))
      if (!b->started()) spawned.push_back(b->transform().position());
    m.step();
  }
  for (const Vec3& p : spawned) {
    EXPECT_GE(p.x, -180);
    EXPECT_LE(p.x, 179);
    EXPECT_GE(p.y, -180);
    EXPECT_LE(p.y, 179);
    EXPECT_EQ(p.x, std::floor(p.x));
  }
}

TEST(MatchSetup, BoxByRemoteCallWaitsForDispatchToResume) {
  MatchWorld m;
  Control_Map* map = setup(m, 0);
  GameObject* o = &map->game_object();
  auto* view = o->add_component<net::NetworkView>();
  m.step();
  const size_t before = m.count_tag("Box");
  // A call arriving from the room during the first second is held back.
  m.net().deliver([&] { m.net().run_rpc(*view, "C_box", net::Values::array({net::Values::array({5.5, -7, 0})})); });
  m.step();
  auto at_spot = [&] {
    for (GameObject* b : m.w.find_all_with_tag("Box"))
      if (b->transform().position() == Vec3(5.5f, -7, 0)) return true;
    return false;
  };
  EXPECT_FALSE(at_spot());
  m.run(1.0f);
  EXPECT_TRUE(at_spot());
  EXPECT_GT(m.count_tag("Box"), before);
  // A malformed position is refused with a line and creates nothing.
  map->C_box(net::Values::array({"five"}));
  EXPECT_TRUE(m.w.log().contains("C_box: expected one [x, y, z] position"));
}

}  // namespace
}  // namespace rb::test

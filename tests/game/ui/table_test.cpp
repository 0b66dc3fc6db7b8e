// The scoreboard: ranking of players and bots, row texts, `top`, and the state outside a room.
#include "game/ui/table.h"
#include "tests/game/ui/ui_fixture.h"

namespace rb::test {
namespace {

struct Scoreboard : ::testing::Test {
  UiWorld u;
  Table& table() { return *u.w.find_object_of_type<Table>(); }
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (auto& r : table().info_player_obj) out.push_back(r->get_component_in_children<Text>(true)->text);
    return out;
  }
};

TEST_F(Scoreboard, OnePlayerFillsOnlyTheFirstRow) {
  u.net().set_nick_name("Ann");
  u.net().set_local_score(40);
  table().refresh();
  EXPECT_EQ(rows(), (std::vector<std::string>{" Ann - 40", "", "", "", ""}));
}

TEST_F(Scoreboard, RanksByScoreStablyPlayersBeforeBots) {
  u.net().set_nick_name("Ann");
  u.net().set_local_score(30);
  u.bot("bolt", Vec3(10, 0, 0)).player_score = 30;   // equal to the player: listed below
  u.bot("crow", Vec3(20, 0, 0)).player_score = 90;
  u.bot("dart", Vec3(30, 0, 0)).player_score = 0;
  u.step();
  table().refresh();
  EXPECT_EQ(rows(), (std::vector<std::string>{"crow - 90", " Ann - 30", "bolt - 30", "dart - 0", ""}));
}

TEST_F(Scoreboard, TopLimitsTheFilledRows) {
  u.net().set_nick_name("Ann");
  for (int i = 0; i < 6; ++i) u.bot("b" + std::to_string(i), Vec3(10.f * float(i), 5, 0)).player_score = i;
  u.step();
  struct Case {
    int top;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, {"", "", "", "", ""}},
      {2, {"b5 - 5", "b4 - 4", "", "", ""}},
      {99, {"b5 - 5", "b4 - 4", "b3 - 3", "b2 - 2", "b1 - 1"}},  // more than the rows: the rows
  };
  for (const Case& c : cases) {
    table().top = c.top;
    table().refresh();
    EXPECT_EQ(rows(), c.want) << c.top;
  }
}

TEST_F(Scoreboard, RefreshesEvery3SecondsAndShowsTheStateOutsideARoom) {
  // The first pass ran on the scoreboard's first frame, before the player had a name.
  const std::string first = rows()[0];
  u.net().set_nick_name("Ann");
  u.net().set_local_score(70);
  u.run(2.8f);
  EXPECT_EQ(rows()[0], first);
  u.run(0.3f);
  EXPECT_EQ(rows()[0], " Ann - 70");
  u.net().leave_room();
  u.run(3);
  EXPECT_EQ(rows()[0], u.net().state_name());
  EXPECT_EQ(rows()[1], "");
}

}  // namespace
}  // namespace rb::test

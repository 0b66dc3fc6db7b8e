#include "match_fixture.h"

namespace rb::test {
namespace {

// The bid is a draw of 0..9 on the device's random source; seeds give both outcomes.
TEST(Housekeeping, ABidChecksTheRoomThreeSecondsLaterAndFindsTheLocalAvatar) {
  int bids = 0, passes = 0;
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    MatchWorld m(seed);
    m.net().set_nick_name("gust777");
    m.player();
    m.step();
    m.run(2.9f);
    EXPECT_FALSE(m.w.log().contains("mas"));
    m.run(0.2f);
    if (m.w.log().contains("mas")) {
      ++bids;
      EXPECT_TRUE(m.w.log().contains("OKgust777"));
      EXPECT_FALSE(m.w.log().contains("SenK"));
    } else {
      ++passes;
      EXPECT_FALSE(m.w.log().contains("OK"));
    }
    m.run(25);
    EXPECT_FALSE(m.w.log().contains("Kick"));
  }
  EXPECT_GT(bids, 0);
  EXPECT_GT(passes, 0);
}

TEST(Housekeeping, APlayerWithoutAnAvatarIsFoundAndTheKickNeedsTheMasterRole) {
  MatchWorld m;
  m.net().set_nick_name("gust777");
  Player_Control* p = m.player();
  m.step();
  // The local player's avatar under another name: the check reports it without an avatar, and
  // twenty seconds on the kick is asked for only while this device is the master client.
  p->player_name = "someone else";
  m.w.log().clear();
  p->setMaster();
  EXPECT_TRUE(m.w.log().contains("mas"));
  EXPECT_TRUE(m.w.log().contains("SenKgust777"));
  m.run(19.5f);
  EXPECT_FALSE(m.w.log().contains("Kickgust777"));
  m.run(1.0f);
  EXPECT_TRUE(m.w.log().contains("Kickgust777"));

  // An avatar that turns up under the name within the twenty seconds is left alone.
  m.w.log().clear();
  p->setMaster();
  p->player_name = "gust777";
  m.run(21);
  EXPECT_FALSE(m.w.log().contains("Kick"));
}

TEST(Housekeeping, TheCheckEndsWithTheAvatar) {
  MatchWorld m;
  m.net().set_nick_name("gust777");
  Player_Control* p = m.player();
  m.step();
  p->player_name = "x";
  p->setMaster();
  m.net().destroy(&p->game_object());
  m.run(21);
  EXPECT_FALSE(m.w.log().contains("Kick"));
}

}  // namespace
}  // namespace rb::test

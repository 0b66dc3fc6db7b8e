// Headless games against a real ringbound-rooms: a phone whose connection is cut for a moment in
// a match comes back to the same room as the same player, with its avatar and score, and the
// other devices never see it leave; a cut longer than the grace time ends as a lost connection
// always did.
#include <cmath>
#include <set>

#include "online_fixture.h"

namespace rb::online_test {

// Counts the leaves and joins a device hears of.
class RoomWatch : public Component, public net::NetCallbacks {
 public:
  RB_NO_DECLARATIONS(RoomWatch)
  void on_player_left(const net::Player&) override { ++left; }
  void on_player_entered(const net::Player&) override { ++entered; }
  int left = 0, entered = 0;
};

}  // namespace rb::online_test

namespace rb {
using online_test::RoomWatch;
RB_COMPONENT(RoomWatch)
}  // namespace rb

namespace rb::online_test {
namespace {

RoomWatch& watch(Phone& p) {
  return *p.in([&] { return p.world->create_object("RoomWatch")->add_component<RoomWatch>(); });
}

int view_of(Player_Control* pc) { return pc ? pc->game_object().get_component<net::NetworkView>()->view_id() : 0; }

TEST_F(OnlineGame, AFiveSecondCutRejoinsTheSameRoomAsTheSamePlayerAndNobodySawALeave) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  Phone& c = phone("carol");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  ASSERT_NO_FATAL_FAILURE(to_match(c));
  ASSERT_TRUE(until([&] { return a.avatar_of("carol") && b.avatar_of("carol") && c.avatar_of("alice"); }));
  RoomWatch& wa = watch(a);
  RoomWatch& wb = watch(b);
  const std::string room = c.net().room_name();
  const int id = c.local_id();
  const int avatar = view_of(c.avatar());
  const int score = c.avatar()->player_score;

  c.cable->cut(5);
  ASSERT_TRUE(until([&] { return c.net().reconnecting(); }, 5)) << c.net().state_name();
  EXPECT_TRUE(c.net().in_room()) << "the match stays, frozen, while the seat is being taken back";
  EXPECT_EQ(c.scene(), "room_game");
  ASSERT_TRUE(until([&] { return !c.net().reconnecting(); }, 15)) << c.net().state_name();
  ASSERT_TRUE(c.net().in_room()) << c.net().state_name();
  EXPECT_EQ(c.net().room_name(), room);
  EXPECT_EQ(c.local_id(), id);
  EXPECT_EQ(c.scene(), "room_game");
  ASSERT_TRUE(c.avatar());
  EXPECT_EQ(view_of(c.avatar()), avatar) << "the same avatar";
  EXPECT_EQ(c.avatar()->player_score, score);
  EXPECT_EQ(c.net().players().size(), 3u);
  // Its avatar streams again: the others see it move.
  Vec3 to = c.avatar()->game_object().transform().position() + Vec3(1.5f, 0, 0);
  c.in([&] { c.avatar()->game_object().transform().set_position(to); });
  ASSERT_TRUE(until([&] {
    Player_Control* copy = a.avatar_of("carol");
    return copy && std::abs(copy->game_object().transform().position().x - to.x) < 0.3f;
  }));
  EXPECT_EQ(wa.left + wb.left, 0) << "nobody saw carol leave";
  EXPECT_EQ(wa.entered + wb.entered, 0) << "nor join again";
  EXPECT_TRUE(c.logged("rooms: rejoined the room as player " + std::to_string(id)));
}

// What ended during the cut ends on the rejoined device too: a player who left is gone, and so
// is an object of another player destroyed meanwhile; no ghost stays behind.
TEST_F(OnlineGame, WhatEndedDuringACutIsGoneAfterTheRejoin) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  Phone& c = phone("carol");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  ASSERT_NO_FATAL_FAILURE(to_match(c));
  ASSERT_NO_FATAL_FAILURE(make_master_with_bots(a, c));
  ASSERT_TRUE(until([&] { return c.avatar_of("bob") && c.net().players().size() == 3u; }));
  const int bob = b.local_id();
  const int bob_avatar = view_of(c.avatar_of("bob"));
  AI_Control* doomed = a.bots().front();
  const int bot = doomed->game_object().get_component<net::NetworkView>()->view_id();
  ASSERT_TRUE(until([&] { return c.bot(bot) != nullptr; }));
  RoomWatch& wc = watch(c);

  c.cable->cut(5);
  ASSERT_TRUE(until([&] { return c.net().reconnecting(); }, 5)) << c.net().state_name();
  a.in([&] { a.net().destroy(&a.bot(bot)->game_object()); });
  b.in([&] { b.net().leave_room(false); });
  ASSERT_TRUE(until([&] { return !a.bot(bot) && !a.avatar_of("bob") && a.net().players().size() == 2u; }));
  ASSERT_TRUE(until([&] { return !c.net().reconnecting(); }, 15)) << c.net().state_name();
  ASSERT_TRUE(c.net().in_room()) << c.net().state_name();

  ASSERT_TRUE(until([&] { return !c.bot(bot) && !c.net().find_view(bot); })) << "the destroyed bot stays a ghost";
  EXPECT_FALSE(c.net().find_view(bob_avatar)) << "bob's avatar stays a ghost";
  EXPECT_FALSE(c.avatar_of("bob"));
  EXPECT_EQ(c.net().players().size(), 2u);
  for (const net::Player* p : c.net().players()) EXPECT_NE(p->id, bob) << "bob is still listed";
  EXPECT_EQ(wc.left, 1) << "the game heard bob leave";
  ASSERT_TRUE(c.avatar()) << "its own avatar stays";
  EXPECT_TRUE(c.avatar_of("alice"));
}

// The room keeps a dropped seat 2 s here and the phone tries for 1.5 s.
struct OnlineGameShortGrace : OnlineGame {
  std::string settings() const override {
    return R"({"rate_per_second": 5000, "rate_burst": 10000, "tick_ms": 0, "rules": {"kick_grace": 0},
              "rejoin_grace": 2})";
  }
};

TEST_F(OnlineGameShortGrace, ACutLongerThanTheGraceTimeEndsAsALostConnection) {
  Phone& a = phone("alice");
  Phone& b = phone("bob", 0, 1.5);
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  RoomWatch& wa = watch(a);
  b.cable->cut(30);
  ASSERT_TRUE(until([&] { return b.net().reconnecting(); }, 5));
  // The phone gives up and goes the way of a lost connection: out of the match.
  ASSERT_TRUE(until([&] { return b.scene() != "room_game"; }, 10)) << b.net().state_name();
  EXPECT_FALSE(b.net().in_room());
  // The room lets the seat go at the end of its grace time: the others see the leave then.
  ASSERT_TRUE(until([&] { return wa.left == 1 && !a.avatar_of("bob"); }, 10));
}

}  // namespace
}  // namespace rb::online_test

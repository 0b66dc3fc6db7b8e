// Rejoin after a dropped connection, against a real ringbound-rooms: the dropped player keeps
// its seat, actor, properties and objects for the grace time while the others see no leave;
// it comes back as the same actor with the room as it stands; only its own secret token takes
// the seat; a grace time that runs out ends the seat as a lost connection always did; the master
// role moves away and comes back by bid only; a draining server still takes its own players back.
#include "process.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;

// Three players in one room; the second owns an avatar and a score.
class RoomsRejoin : public ::testing::Test {
 protected:
  void meet(const std::string& cfg = "{}") {
    ASSERT_TRUE(server.start(cfg));
    for (RoomsClient* c : {&a, &b, &c}) {
      auto s = c->enter_room(server.url("/"));
      ASSERT_TRUE(s) << c->nick;
      seats.push_back(*s);
    }
    ASSERT_EQ(seats[0].room, seats[2].room);
    for (auto& s : seats) ASSERT_EQ(s.rejoin_token.size(), 32u) << "every seat gets its own secret";
    EXPECT_NE(seats[0].rejoin_token, seats[1].rejoin_token);
    auto prefab = b.fbb.CreateString("Player");
    b.send(CreateInstantiate(b.fbb, prefab, 0, 0, 0, 0, false, 1));
    const Envelope* made = b.wait(Body::Instantiated);
    ASSERT_TRUE(made);
    avatar = made->body_as_Instantiated()->object()->view_id();
    auto key = b.fbb.CreateString("score");
    auto val = make_int(b.fbb, 7);
    std::vector<flatbuffers::Offset<Property>> props = {CreateProperty(b.fbb, key, val)};
    auto pv = b.fbb.CreateVector(props);
    b.send(CreateSetProperties(b.fbb, 0, pv));
    for (RoomsClient* c : {&a, &c}) ASSERT_TRUE(c->wait(Body::PropertiesChanged));
    a.drain(0.1);
    c.drain(0.1);
  }
  RoomsServer server;
  RoomsClient a{"1.0", 0, "ana"}, b{"1.0", 0, "bo"}, c{"1.0", 0, "cy"};
  std::vector<Seat> seats;
  int avatar = 0;
};

TEST_F(RoomsRejoin, ADroppedPlayerComesBackAsTheSameActorWithItsObjectsAndNobodySawALeave) {
  ASSERT_NO_FATAL_FAILURE(meet());
  b.drop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  RoomsClient back("1.0", 0, "bo");
  auto s = back.rejoin(seats[1].game_url, seats[1].room, seats[1].actor, seats[1].rejoin_token);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->actor, seats[1].actor);
  const auto* joined = open(s->joined).body_as_Joined();
  EXPECT_TRUE(joined->rejoined());
  ASSERT_EQ(joined->players()->size(), 3u);
  const PlayerInfo* me = nullptr;
  for (const auto* p : *joined->players())
    if (p->actor() == seats[1].actor) me = p;
  ASSERT_TRUE(me);
  ASSERT_TRUE(me->props() && me->props()->size() == 1u);
  EXPECT_EQ(me->props()->Get(0)->value()->i(), 7) << "the score is kept";
  bool mine = false;
  for (const auto* o : *joined->objects()) mine = mine || (o->view_id() == avatar && o->owner() == seats[1].actor);
  EXPECT_TRUE(mine) << "the avatar is still there and still its own";
  // It controls its avatar again; the others see its state and never saw it leave or join.
  Vec3 pos(5, 6, 0);
  back.send(CreateObjectState(back.fbb, avatar, &pos, 0, 0, 0));
  for (RoomsClient* other : {&a, &c}) {
    const Envelope* e = other->wait(Body::ObjectState);
    ASSERT_TRUE(e) << other->nick;
    EXPECT_EQ(e->body_as_ObjectState()->position()->x(), 5);
  }
  EXPECT_EQ(a.count_after(Body::PlayerLeft, 0.2), 0u);
  EXPECT_EQ(c.count_after(Body::PlayerJoined, 0.0), 0u);
  EXPECT_EQ(a.count_after(Body::Destroyed, 0.0), 0u);
  EXPECT_NE(read_file(server.log).find("event=rejoined"), std::string::npos);
}

TEST_F(RoomsRejoin, OnlyTheSeatsOwnTokenTakesItBack) {
  ASSERT_NO_FATAL_FAILURE(meet());
  b.drop();
  struct Case {
    const char* what;
    int actor;
    std::string token;
  };
  std::string wrong = seats[1].rejoin_token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const Case& k : {Case{"a wrong token", seats[1].actor, wrong},
                        Case{"someone else's token", seats[1].actor, seats[2].rejoin_token},
                        Case{"its token for another seat", seats[2].actor, seats[1].rejoin_token},
                        Case{"a token cut short", seats[1].actor, seats[1].rejoin_token.substr(0, 16)},
                        Case{"a seat that never was", 99, seats[1].rejoin_token}}) {
    RoomsClient thief("1.0", 0, "eve");
    std::string why;
    EXPECT_FALSE(thief.rejoin(seats[1].game_url, seats[1].room, k.actor, k.token, &why)) << k.what;
    EXPECT_EQ(why, "RejoinRefused") << k.what;
  }
  // The actor number alone is a JoinRoom without a ticket: refused too.
  RoomsClient thief("1.0", 0, "eve");
  std::string why;
  EXPECT_FALSE(thief.rejoin(seats[1].game_url, seats[1].room, seats[1].actor, "", &why));
  EXPECT_EQ(why, "TicketInvalid");
  // Nothing changed: the seat is still there for its owner, and c still plays.
  RoomsClient back("1.0", 0, "bo");
  auto s = back.rejoin(seats[1].game_url, seats[1].room, seats[1].actor, seats[1].rejoin_token);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->actor, seats[1].actor);
  EXPECT_EQ(a.count_after(Body::PlayerLeft, 0.1), 0u);
}

TEST_F(RoomsRejoin, WhenTheGraceTimeRunsOutTheSeatEndsAsALostConnection) {
  ASSERT_NO_FATAL_FAILURE(meet(R"({"rejoin_grace": 1})"));
  b.drop();
  EXPECT_EQ(a.count_after(Body::PlayerLeft, 0.5), 0u) << "not within the grace time";
  const Envelope* left = a.wait(Body::PlayerLeft, 5);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->body_as_PlayerLeft()->actor(), seats[1].actor);
  const Envelope* gone = c.wait(Body::Destroyed);
  ASSERT_TRUE(gone) << "its avatar goes with it, as before";
  EXPECT_EQ(gone->body_as_Destroyed()->view_ids()->Get(0), avatar);
  RoomsClient late("1.0", 0, "bo");
  std::string why;
  EXPECT_FALSE(late.rejoin(seats[1].game_url, seats[1].room, seats[1].actor, seats[1].rejoin_token, &why));
  EXPECT_EQ(why, "RejoinRefused");
}

TEST_F(RoomsRejoin, ALeaveOrACleanCloseKeepsNoSeat) {
  ASSERT_NO_FATAL_FAILURE(meet());
  b.close();  // the player's own WebSocket close
  const Envelope* left = a.wait(Body::PlayerLeft);
  ASSERT_TRUE(left) << "a player who closes has left, at once";
  RoomsClient back("1.0", 0, "bo");
  std::string why;
  EXPECT_FALSE(back.rejoin(seats[1].game_url, seats[1].room, seats[1].actor, seats[1].rejoin_token, &why));
  EXPECT_EQ(why, "RejoinRefused");
}

TEST_F(RoomsRejoin, TheMasterRoleMovesOnADropAndComesBackByBidOnly) {
  ASSERT_NO_FATAL_FAILURE(meet());
  ASSERT_EQ(seats[1].master, seats[0].actor);
  a.drop();
  const Envelope* moved = b.wait(Body::MasterChanged);
  ASSERT_TRUE(moved);
  int next = moved->body_as_MasterChanged()->actor();
  EXPECT_NE(next, seats[0].actor);
  // Nobody hands the role (or a bot) to a player who is away.
  RoomsClient& master = next == seats[1].actor ? b : c;
  master.send(CreateSetMaster(master.fbb, seats[0].actor));
  const Envelope* no = master.wait(Body::Error);
  ASSERT_TRUE(no);
  EXPECT_EQ(no->body_as_Error()->code(), ErrorCode::NotAllowed);
  RoomsClient back("1.0", 0, "ana");
  auto s = back.rejoin(seats[0].game_url, seats[0].room, seats[0].actor, seats[0].rejoin_token);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->master, next) << "coming back does not take the role back";
  EXPECT_EQ(b.count_after(Body::MasterChanged, 0.2), 0u);
}

TEST_F(RoomsRejoin, ADrainingServerTakesItsOwnPlayersBack) {
  ASSERT_NO_FATAL_FAILURE(meet());
  server.proc.signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  b.drop();
  RoomsClient back("1.0", 0, "bo");
  auto s = back.rejoin(seats[1].game_url, seats[1].room, seats[1].actor, seats[1].rejoin_token);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->actor, seats[1].actor);
}

TEST_F(RoomsRejoin, ANewConnectionWithTheTokenTakesOverOneTheServerStillThinksAlive) {
  ASSERT_NO_FATAL_FAILURE(meet());
  RoomsClient back("1.0", 0, "bo");  // b's old socket is still open: the client noticed first
  auto s = back.rejoin(seats[1].game_url, seats[1].room, seats[1].actor, seats[1].rejoin_token);
  ASSERT_TRUE(s);
  const Envelope* d = b.wait(Body::Disconnected);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->body_as_Disconnected()->reason()->str(), "Rejoined");
  EXPECT_EQ(a.count_after(Body::PlayerLeft, 0.2), 0u);
}

}  // namespace
}  // namespace ringbound::test

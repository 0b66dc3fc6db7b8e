// Players in rooms, against a real ringbound-rooms on loopback: the walk through the service,
// player ids and the master client, networked objects and their authority, remote calls,
// properties, late joiners and kicking.
#include "process.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;

class RoomsFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new RoomsServer;
    // A short grace period before a player without an avatar may be kicked.
    ASSERT_TRUE(server_->start(R"({"max_connections_per_address": 256, "max_promised_seats_per_address": 256,
                                   "rules": {"kick_grace": 1}})"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A fresh game version per test keeps each test's rooms to itself on the shared server.
  std::unique_ptr<RoomsClient> player(const std::string& nick) {
    std::string v = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The cut means that two tests whose names agree in the first 32 characters would share rooms.
    // LateJoinerGetsLiveObjectsWithLatestStateButNoEarlierCalls, for instance, becomes
    // LateJoinerGetsLiveObjectsWithLat, so a new test must differ from it before that point.
    v = v.substr(0, 32);
    return std::make_unique<RoomsClient>(v, 0, nick);
  }
  // Takes a player from the root URL into a room and returns the client, which the caller must
  // hold for as long as the player should stay. Failure is reported with EXPECT, since gtest's
  // fatal assertions need a void function; the client is still returned then, and seat is left as
  // it was.
  std::unique_ptr<RoomsClient> enter(const std::string& nick, Seat* seat = nullptr) {
    auto c = player(nick);
    auto s = c->enter_room(server_->url("/"));
    EXPECT_TRUE(s) << nick << " did not get into a room";
    if (seat && s) *seat = *s;
    return c;
  }

  // Creates an object through `c` and returns its view id as every device sees it.
  static int instantiate(RoomsClient& c, const char* prefab, bool room_owned = false) {
    // The counter runs on across clients and tests, so a creation by another player in the same
    // room cannot carry the number being waited for.
    static int next_request = 1;
    int request = next_request++;
    auto p = c.fbb.CreateString(prefab);
    std::vector<Offset<Value>> data = {make_text(c.fbb, "gust123")};
    auto dv = c.fbb.CreateVector(data);
    Vec3 pos(3, 4, 0);
    Quat rot(0, 0, 0, 1);
    c.send(CreateInstantiate(c.fbb, p, &pos, &rot, 0, dv, room_owned, request));
    for (;;) {  // others' creations may come first
      const Envelope* e = c.wait({Body::Instantiated, Body::Error});
      if (!e || e->body_type() != Body::Instantiated) return 0;
      if (e->body_as_Instantiated()->request() == request) return e->body_as_Instantiated()->object()->view_id();
    }
  }

  // Takes one Error from the client and returns its code. None means that no Error came before the
  // wait gave up, which lets a test also check that nothing more was refused.
  static ErrorCode error_of(RoomsClient& c) {
    const Envelope* e = c.wait(Body::Error);
    return e ? e->body_as_Error()->code() : ErrorCode::None;
  }

  // A refusal as the game reads it: the code, the operation, the reason, and the object and the
  // player the request was about.
  struct Refused {
    ErrorCode code = ErrorCode::None;
    RoomOp op = RoomOp::Unspecified;
    Refusal reason = Refusal::Unspecified;
    int view = 0, actor = 0;
    bool operator==(const Refused&) const = default;
    friend void PrintTo(const Refused& r, std::ostream* os) {
      *os << EnumNameErrorCode(r.code) << " " << EnumNameRoomOp(r.op) << " " << EnumNameRefusal(r.reason)
          << " view " << r.view << " actor " << r.actor;
    }
  };
  static Refused refusal_of(RoomsClient& c) {
    const Envelope* e = c.wait(Body::Error);
    if (!e) return {};
    const auto* er = e->body_as_Error();
    return {er->code(), er->operation(), er->reason(), er->about_view(), er->about_actor()};
  }

  static RoomsServer* server_;
};
RoomsServer* RoomsFlow::server_ = nullptr;

TEST_F(RoomsFlow, NameServerListsEveryRegionWithItsMaster) {
  auto c = player("a");
  ASSERT_TRUE(c->open(server_->url("/")));
  c->send(CreateGetRegions(c->fbb));
  const Envelope* e = c->wait(Body::Regions);
  ASSERT_TRUE(e);
  std::vector<int> codes;
  for (const auto* r : *e->body_as_Regions()->regions()) {
    codes.push_back(r->code());
    // One process plays every region here, so all of them must name the same master address.
    EXPECT_EQ(r->master_url()->str(), server_->url("/master"));
  }
  // Comparing whole vectors checks the order as well as the codes, which have gaps.
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2, 3, 8, 11}));
}

TEST_F(RoomsFlow, FirstPlayerCreatesSecondJoinsRandomly) {
  Seat s1, s2;
  auto a = enter("alice", &s1);
  auto b = enter("bob", &s2);
  EXPECT_TRUE(s1.created);
  EXPECT_FALSE(s2.created);
  EXPECT_EQ(s1.room, s2.room);
  EXPECT_EQ(s1.actor, 1);
  EXPECT_EQ(s2.actor, 2);
  EXPECT_EQ(s2.master, 1);  // the creator is the master client
  const Envelope* j = a->wait(Body::PlayerJoined);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->body_as_PlayerJoined()->player()->actor(), 2);
  EXPECT_EQ(j->body_as_PlayerJoined()->player()->nick()->str(), "bob");
  // The Joined message is kept in the seat, so it can be examined after the client has gone on to
  // other messages.
  const auto* joined = open(s2.joined).body_as_Joined();
  // The list includes the joining player, with the earlier player first.
  ASSERT_EQ(joined->players()->size(), 2u);
  EXPECT_EQ(joined->players()->Get(0)->nick()->str(), "alice");
  // NinthPlayerGetsANewRoom fills a room to exactly this size.
  EXPECT_EQ(joined->options()->max_players(), 8);
}

TEST_F(RoomsFlow, OnlyEqualNetworkVersionsMeet) {
  Seat s1, s2;
  auto a = enter("alice", &s1);
  // Built directly because player() would give both clients the version taken from this test's
  // name, and they would then meet.
  RoomsClient other("another-version", 0, "bob");
  auto s = other.enter_room(server_->url("/"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->created);
  EXPECT_NE(s->room, s1.room);
}

TEST_F(RoomsFlow, NinthPlayerGetsANewRoom) {
  std::vector<std::unique_ptr<RoomsClient>> players;
  std::string first_room;
  for (int i = 0; i < 8; ++i) {
    Seat s;
    players.push_back(enter("p" + std::to_string(i), &s));
    if (i == 0) first_room = s.room;
    EXPECT_EQ(s.room, first_room);
  }
  Seat ninth;
  players.push_back(enter("p8", &ninth));
  EXPECT_TRUE(ninth.created);
  EXPECT_NE(ninth.room, first_room);
  EXPECT_EQ(ninth.actor, 1);
  // A seat frees in the older room: the next player is sent there.
  players[3]->close();
  ASSERT_TRUE(players[0]->wait(Body::PlayerLeft));
  Seat tenth;
  players.push_back(enter("p9", &tenth));
  EXPECT_EQ(tenth.room, first_room);
}

TEST_F(RoomsFlow, PropertiesReachEveryone) {
  auto a = enter("alice");
  auto b = enter("bob");
  a->wait(Body::PlayerJoined);
  // FlatBuffers cannot nest one object's construction inside another, so strings and vectors are
  // finished before the table that refers to them. The other messages here are built in the same
  // order.
  auto nick = b->fbb.CreateString("robert");
  auto key = b->fbb.CreateString("score");
  auto val = make_int(b->fbb, 40);
  std::vector<Offset<Property>> props = {CreateProperty(b->fbb, key, val)};
  auto pv = b->fbb.CreateVector(props);
  b->send(CreateSetProperties(b->fbb, nick, pv));
  // The sender is in the loop too: a change is echoed to the player who made it.
  for (RoomsClient* c : {a.get(), b.get()}) {
    const Envelope* e = c->wait(Body::PropertiesChanged);
    ASSERT_TRUE(e);
    const auto* pc = e->body_as_PropertiesChanged();
    // The request carries only a nick and properties, so the server fills in actor 2 from the
    // connection it came by.
    EXPECT_EQ(pc->actor(), 2);
    EXPECT_EQ(pc->nick()->str(), "robert");
    ASSERT_EQ(pc->props()->size(), 1u);
    EXPECT_EQ(pc->props()->Get(0)->key()->str(), "score");
    EXPECT_EQ(pc->props()->Get(0)->value()->i(), 40);
  }
  // A late joiner reads them from the player list.
  Seat s3;
  auto c = enter("carol", &s3);
  // Index 1 is bob, who entered second.
  const auto* bob = open(s3.joined).body_as_Joined()->players()->Get(1);
  EXPECT_EQ(bob->nick()->str(), "robert");
  EXPECT_EQ(bob->props()->Get(0)->value()->i(), 40);
}

TEST_F(RoomsFlow, LateJoinerGetsLiveObjectsWithLatestStateButNoEarlierCalls) {
  auto a = enter("alice");
  auto b = enter("bob");
  a->wait(Body::PlayerJoined);
  int avatar = instantiate(*a, "Player");
  int bot = instantiate(*a, "AI001", /*room_owned=*/true);
  int gone = instantiate(*b, "Player");
  ASSERT_GT(avatar, 0);
  ASSERT_GT(bot, 0);
  EXPECT_NE(avatar, bot);
  b->send(CreateDestroy(b->fbb, DestroyScope::One, gone, 0));
  ASSERT_TRUE(b->wait(Body::Destroyed));

  // Bot state stream: player_hp then player_score; the last one sent is what late joiners see.
  for (int hp : {90, 70}) {
    std::vector<Offset<Value>> stream = {make_float(a->fbb, hp), make_int(a->fbb, 20)};
    auto sv = a->fbb.CreateVector(stream);
    Vec3 pos(10, 20, 0);
    Quat rot(0, 0, 0, 1);
    a->send(CreateObjectState(a->fbb, bot, &pos, &rot, sv, 0));
    const Envelope* e = b->wait(Body::ObjectState);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_as_ObjectState()->sender(), 1);
    EXPECT_EQ(e->body_as_ObjectState()->stream()->Get(0)->f(), hp);
  }
  auto m = a->fbb.CreateString("AddScore");
  a->send(CreateRpc(a->fbb, avatar, m, RpcTarget::Others, 0, 0, 0));
  ASSERT_TRUE(b->wait(Body::Rpc));

  Seat s3;
  auto c = enter("carol", &s3);
  const auto* joined = open(s3.joined).body_as_Joined();
  ASSERT_EQ(joined->objects()->size(), 2u);
  const auto* av = joined->objects()->Get(0);
  EXPECT_EQ(av->view_id(), avatar);
  EXPECT_EQ(av->prefab()->str(), "Player");
  EXPECT_EQ(av->owner(), 1);
  EXPECT_EQ(av->data()->Get(0)->s()->str(), "gust123");
  const auto* b0 = joined->objects()->Get(1);
  EXPECT_EQ(b0->owner(), 0);  // room-owned
  ASSERT_TRUE(b0->state());
  EXPECT_EQ(b0->state()->stream()->Get(0)->f(), 70);
  EXPECT_EQ(b0->position()->x(), 10);
  EXPECT_EQ(c->count_after(Body::Rpc, 0.2), 0u);
}

TEST_F(RoomsFlow, RemoteCallsReachTheirTargetsWithTheRealSender) {
  auto a = enter("alice");
  auto b = enter("bob");
  auto c = enter("carol");
  int avatar = instantiate(*a, "Player");
  // instantiate() waits only for alice's copy of the creation, so bob and carol still have theirs
  // on the way.
  b->drain(0.1);
  c->drain(0.1);
  // One call and who must receive it. The actor matters only for RpcTarget::One and is 0 in the
  // other rows.
  struct Row {
    RpcTarget target;
    int actor;
    bool a, b, c;
  };
  // Bob is the caller: One with actor 3 reaches carol alone, Others reaches alice and carol but
  // not him, and All includes him.
  for (const Row& row : {Row{RpcTarget::One, 3, false, false, true}, Row{RpcTarget::Others, 0, true, false, true},
                         Row{RpcTarget::All, 0, true, true, true}}) {
    auto m = b->fbb.CreateString("AddScore");
    // Bob claims to be actor 1; the room stamps the real sender.
    b->send(CreateRpc(b->fbb, avatar, m, row.target, row.actor, 0, /*sender=*/1));
    for (auto [client, want] : {std::pair{a.get(), row.a}, {b.get(), row.b}, {c.get(), row.c}}) {
      if (want) {
        const Envelope* e = client->wait(Body::Rpc);
        ASSERT_TRUE(e) << "target " << EnumNameRpcTarget(row.target) << " client " << client->nick;
        EXPECT_EQ(e->body_as_Rpc()->sender(), 2);
        EXPECT_EQ(e->body_as_Rpc()->method()->str(), "AddScore");
      }
    }
    // Checked after the expected receivers have their copy: the server has then dealt with the
    // call, so a short wait is enough to show that nobody else gets it.
    for (auto [client, want] : {std::pair{a.get(), row.a}, {b.get(), row.b}, {c.get(), row.c}}) {
      if (!want) {
        EXPECT_EQ(client->count_after(Body::Rpc, 0.1), 0u) << EnumNameRpcTarget(row.target);
      }
    }
    // Clears what is left so that one row's messages are not counted in the next.
    for (RoomsClient* client : {a.get(), b.get(), c.get()}) client->drain(0.02);
  }
}

TEST_F(RoomsFlow, AuthorityIsCheckedAndRefusalsLeaveTheRoomAlone) {
  auto a = enter("alice");  // master
  auto b = enter("bob");
  int avatar = instantiate(*a, "Player");
  int bot = instantiate(*a, "AI001", true);
  b->drain(0.1);

  // Bob tries what only an owner or the master may do; each refusal names what it answers.
  b->send(CreateDestroy(b->fbb, DestroyScope::One, avatar, 0));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::NotAllowed, RoomOp::Destroy, Refusal::NotController, avatar}));
  b->send(CreateDestroy(b->fbb, DestroyScope::One, 9999, 0));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::UnknownObject, RoomOp::Destroy, Refusal::NoObject, 9999}));
  b->send(CreateDestroy(b->fbb, DestroyScope::Player, 0, 1));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::NotAllowed, RoomOp::Destroy, Refusal::NotPermitted, 0, 1}));
  b->send(CreateDestroy(b->fbb, DestroyScope::All, 0, 0));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::NotAllowed, RoomOp::Destroy, Refusal::Disabled}));
  b->send(CreateCloseConnection(b->fbb, 1));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::NotAllowed, RoomOp::CloseConnection, Refusal::MasterOnly, 0, 1}));
  EXPECT_EQ(instantiate(*b, "AI001", true), 0);
  EXPECT_EQ(error_of(*b), ErrorCode::None);  // the refusal was the Error instantiate() consumed
  Vec3 pos(1, 1, 0);
  b->send(CreateObjectState(b->fbb, avatar, &pos, 0, 0, 0));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::NotAllowed, RoomOp::State, Refusal::NotController, avatar}));
  b->send(CreateObjectState(b->fbb, 4343, &pos, 0, 0, 0));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::UnknownObject, RoomOp::State, Refusal::NoObject, 4343}));
  auto m = b->fbb.CreateString("AddScore");
  b->send(CreateRpc(b->fbb, 4242, m, RpcTarget::All, 0, 0, 0));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::UnknownObject, RoomOp::RemoteCall, Refusal::NoObject, 4242}));
  m = b->fbb.CreateString("AddScore");
  b->send(CreateRpc(b->fbb, avatar, m, RpcTarget::One, 77, 0, 0));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::UnknownPlayer, RoomOp::RemoteCall, Refusal::NoPlayer, avatar, 77}));
  b->send(CreateSetMaster(b->fbb, 77));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::UnknownPlayer, RoomOp::SetMaster, Refusal::NoPlayer, 0, 77}));
  b->send(CreateTransferOwnership(b->fbb, bot, 77));
  EXPECT_EQ(refusal_of(*b), (Refused{ErrorCode::UnknownPlayer, RoomOp::Transfer, Refusal::NoPlayer, bot, 77}));

  // Nothing of that reached Alice, and her objects are intact.
  EXPECT_EQ(a->count_after(Body::Destroyed, 0.2), 0u);
  EXPECT_EQ(a->count_after(Body::Rpc, 0.0), 0u);
  Seat s3;
  auto c = enter("carol", &s3);
  EXPECT_EQ(open(s3.joined).body_as_Joined()->objects()->size(), 2u);
  std::string log = read_file(server_->log);
  EXPECT_NE(log.find("event=refused"), std::string::npos);
  EXPECT_NE(log.find("is not controlled by the sender"), std::string::npos);
}

TEST_F(RoomsFlow, OwnershipMovesAndTheNewOwnerControls) {
  auto a = enter("alice");
  auto b = enter("bob");
  int bot = instantiate(*a, "AI001", true);
  b->drain(0.1);
  // Bob's bullet hit the bot on his device: he hands it to himself as the shooter's owner.
  b->send(CreateTransferOwnership(b->fbb, bot, 2));
  for (RoomsClient* c : {a.get(), b.get()}) {
    const Envelope* e = c->wait(Body::OwnerChanged);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_as_OwnerChanged()->owner(), 2);
  }
  Vec3 pos(5, 5, 0);
  b->send(CreateObjectState(b->fbb, bot, &pos, 0, 0, 0));
  EXPECT_TRUE(a->wait(Body::ObjectState));
  a->send(CreateObjectState(a->fbb, bot, &pos, 0, 0, 0));
  EXPECT_EQ(error_of(*a), ErrorCode::NotAllowed);
  b->send(CreateDestroy(b->fbb, DestroyScope::One, bot, 0));
  EXPECT_TRUE(a->wait(Body::Destroyed));
}

// Streams already on their way when control of an object moves are an honest client's, not an
// attack: refused at info level. A stream from a player who never controlled the object, or from
// the old controller long after the change, is still a warning.
TEST_F(RoomsFlow, StreamsInFlightAtAChangeOfControlAreInfoForgedOnesWarnings) {
  Seat seat;
  auto a = enter("alice", &seat);  // master
  auto b = enter("bob");
  auto c = enter("carol");
  int bot = instantiate(*a, "AI001", true);
  int hero = instantiate(*a, "AI001", true);
  b->drain(0.1);
  c->drain(0.1);
  // Bob bids for master (the game's hand-over on pause): Alice's bot stream was on its way.
  b->send(CreateSetMaster(b->fbb, 2));
  ASSERT_TRUE(a->wait(Body::MasterChanged));
  Vec3 pos(1, 1, 0);
  a->send(CreateObjectState(a->fbb, bot, &pos, 0, 0, 0));
  EXPECT_EQ(error_of(*a), ErrorCode::NotAllowed) << "the sender still hears of the refusal";
  // Bob hands the other one to Carol (a bot changing hands at a kill); his stream was on its way.
  b->send(CreateTransferOwnership(b->fbb, hero, 3));
  ASSERT_TRUE(b->wait(Body::OwnerChanged));
  b->send(CreateObjectState(b->fbb, hero, &pos, 0, 0, 0));
  EXPECT_EQ(error_of(*b), ErrorCode::NotAllowed);
  // Carol never controlled the bot.
  c->send(CreateObjectState(c->fbb, bot, &pos, 0, 0, 0));
  EXPECT_EQ(error_of(*c), ErrorCode::NotAllowed);

  const std::string log = read_file(server_->log);
  auto level_of = [&](int actor, int view_id) {
    const std::string what = "state: object " + std::to_string(view_id) + " is not controlled by the sender";
    std::string level;
    size_t at = 0;
    while ((at = log.find("room=" + seat.room + " actor=" + std::to_string(actor) + " ", at)) != std::string::npos) {
      const size_t start = log.rfind('\n', at) + 1, end = log.find('\n', at);
      const std::string line = log.substr(start, end - start);
      if (line.find(what) != std::string::npos) level = line.substr(line.find("level=") + 6, 4);
      at = end;
    }
    return level;
  };
  EXPECT_EQ(level_of(1, bot), "info") << "the old master's stream";
  EXPECT_EQ(level_of(2, hero), "info") << "the old owner's stream";
  EXPECT_EQ(level_of(3, bot), "warn") << "a stream for an object the sender never controlled";
}

TEST_F(RoomsFlow, MasterMovesWhenSetAndWhenTheMasterLeaves) {
  auto a = enter("alice");
  auto b = enter("bob");
  auto c = enter("carol");
  // Any player may name the master: the game's master bid comes from a non-master.
  c->send(CreateSetMaster(c->fbb, 3));
  for (RoomsClient* p : {a.get(), b.get(), c.get()}) {
    const Envelope* e = p->wait(Body::MasterChanged);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->body_as_MasterChanged()->actor(), 3);
  }
  int bot = instantiate(*c, "AI001", true);
  int mine = instantiate(*c, "Player");
  ASSERT_GT(bot, 0);
  c->close();  // the master leaves: its own objects go, the room's stay, the lowest id takes over
  const Envelope* d = a->wait(Body::Destroyed);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->body_as_Destroyed()->view_ids()->size(), 1u);
  EXPECT_EQ(d->body_as_Destroyed()->view_ids()->Get(0), mine);
  const Envelope* l = a->wait(Body::PlayerLeft);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->body_as_PlayerLeft()->actor(), 3);
  EXPECT_EQ(l->body_as_PlayerLeft()->master(), 1);
  // The new master controls the orphaned room object.
  Vec3 pos(1, 2, 0);
  a->send(CreateObjectState(a->fbb, bot, &pos, 0, 0, 0));
  EXPECT_TRUE(b->wait(Body::ObjectState));
}

TEST_F(RoomsFlow, ARoomObjectTakenOverStaysWhenItsNewOwnerLeaves) {
  auto a = enter("alice");  // master
  auto b = enter("bob");
  int bot = instantiate(*a, "AI001", true);
  int avatar = instantiate(*b, "Player");
  b->send(CreateTransferOwnership(b->fbb, bot, 2));  // bob's bullet hit the bot
  ASSERT_TRUE(a->wait(Body::OwnerChanged));
  a->drain(0.05);
  b->close();
  const Envelope* d = a->wait(Body::Destroyed);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->body_as_Destroyed()->view_ids()->size(), 1u);
  EXPECT_EQ(d->body_as_Destroyed()->view_ids()->Get(0), avatar);  // bob's own avatar goes, the bot stays
  Vec3 pos(1, 1, 0);
  a->send(CreateObjectState(a->fbb, bot, &pos, 0, 0, 0));  // and the master runs it again
  EXPECT_EQ(a->count_after(Body::Error, 0.2), 0u);
}

TEST_F(RoomsFlow, MasterClosesTheConnectionOfAPlayerWithoutAvatarPastTheGracePeriod) {
  auto a = enter("alice");
  auto b = enter("bob");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // bob never had an avatar: past the grace
  a->drain(0.05);
  a->send(CreateCloseConnection(a->fbb, 2));
  const Envelope* e = b->wait(Body::Disconnected);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body_as_Disconnected()->reason()->str(), "KickedByMaster");
  EXPECT_TRUE(b->wait_closed());
  const Envelope* l = a->wait(Body::PlayerLeft);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->body_as_PlayerLeft()->actor(), 2);
}

TEST_F(RoomsFlow, LeavingReturnsToNoRoomAndPlayerIdsAreNotReused) {
  auto a = enter("alice");
  auto b = enter("bob");
  // Leaving gives up the room but not the connection, over which bob goes on sending below.
  b->send(CreateLeave(b->fbb));
  ASSERT_TRUE(b->wait(Body::Left));
  EXPECT_TRUE(a->wait(Body::PlayerLeft));
  auto m = b->fbb.CreateString("AddScore");
  b->send(CreateRpc(b->fbb, 1, m, RpcTarget::All, 0, 0, 0));
  // Membership decides the answer before the view id does, so the code is NotInRoom and not
  // UnknownObject.
  EXPECT_EQ(error_of(*b), ErrorCode::NotInRoom);
  Seat s;
  auto c = enter("carol", &s);
  // Bob's number 2 is free again but is not given out; alice has kept the room open, so its count
  // goes on to 3.
  EXPECT_EQ(s.actor, 3);
}


TEST_F(RoomsFlow, TicketsCannotBeForgedOrReused) {
  Seat s;
  auto a = enter("alice", &s);
  auto forged = player("mallory");
  // Goes straight to the game endpoint without passing the master, so this client was never given
  // a ticket.
  ASSERT_TRUE(forged->open(server_->url("/game")));
  // The tries share one connection: a failed join is answered with JoinFailed and leaves the
  // player free to try again.
  for (const char* t : {"", "abc.def", "7b7d.0000000000000000000000000000000000000000000000000000000000000000"}) {
    auto rn = forged->fbb.CreateString(s.room);
    auto tk = forged->fbb.CreateString(t);
    forged->send(CreateJoinRoom(forged->fbb, rn, tk, 0));
    const Envelope* e = forged->wait({Body::JoinFailed, Body::Joined});
    ASSERT_TRUE(e);
    ASSERT_EQ(e->body_type(), Body::JoinFailed) << t;
    EXPECT_EQ(e->body_as_JoinFailed()->reason()->str(), "TicketInvalid");
  }
  // A genuine ticket admits once: a copy of Alice's is refused, though seats are free.
  auto rn = forged->fbb.CreateString(s.room);
  auto tk = forged->fbb.CreateString(s.ticket);
  forged->send(CreateJoinRoom(forged->fbb, rn, tk, 0));
  const Envelope* e = forged->wait({Body::JoinFailed, Body::Joined});
  ASSERT_TRUE(e);
  ASSERT_EQ(e->body_type(), Body::JoinFailed);
  EXPECT_EQ(e->body_as_JoinFailed()->reason()->str(), "TicketUsed");
}

TEST_F(RoomsFlow, PingIsAnswered) {
  auto c = player("a");
  // No room is entered: the master endpoint answers pings as well.
  ASSERT_TRUE(c->open(server_->url("/master")));
  c->send(CreatePing(c->fbb, 1234));
  const Envelope* e = c->wait(Body::Pong);
  ASSERT_TRUE(e);
  // The client's own time comes back unchanged, so a client can match the answer to its ping.
  EXPECT_EQ(e->body_as_Pong()->client_time_ms(), 1234u);
  EXPECT_GT(e->body_as_Pong()->server_time_ms(), 0u);
}

}  // namespace
}  // namespace ringbound::test

namespace ringbound::test {
namespace {

// With a room tick, what one player is owed in a tick arrives as one frame.
TEST(RoomsTick, MessagesOfOneTickShareOneFrame) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"tick_ms": 50})"));
  RoomsClient a("tick", 0, "a"), b("tick", 0, "b");
  ASSERT_TRUE(a.enter_room(server.url("/")));
  ASSERT_TRUE(b.enter_room(server.url("/")));
  auto p = a.fbb.CreateString("Player");
  a.send(CreateInstantiate(a.fbb, p, 0, 0, 0, 0, false, 1));
  ASSERT_TRUE(a.wait(Body::Instantiated));
  const Envelope* made = b.wait(Body::Instantiated);
  ASSERT_TRUE(made);
  int view = made->body_as_Instantiated()->object()->view_id();
  b.drain(0.1);
  int frames_before = b.frames_received;
  for (int i = 0; i < 5; ++i) {  // five separate frames from the sender
    Vec3 pos(static_cast<float>(i), 0, 0);
    a.send(CreateObjectState(a.fbb, view, &pos, 0, 0, 0));
  }
  EXPECT_EQ(b.count_after(Body::ObjectState, 0.3), 5u);
  EXPECT_LE(b.frames_received - frames_before, 2);  // one tick, or two if it straddled a tick
}

// Player numbers are never reused, so after a thousand joins they reach where the room's own
// view ids once began: a newcomer's block of ids must still hold nobody else's objects, so the
// id it picks for its first object is the one the room gives it.
TEST(RoomsViewIds, ANewcomersBlockIsItsOwnAfterAThousandJoins) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"tick_ms": 0, "rate_per_second": 1000000, "rate_burst": 1000000,
                               "max_promised_seats_per_address": 64})"));
  RoomsClient host("ids", 0, "host");
  auto seat = host.enter_room(server.url("/"));
  ASSERT_TRUE(seat);
  for (int request : {1, 2}) {  // two room objects, the first ids the room hands out itself
    auto p = host.fbb.CreateString("AI001");
    host.send(CreateInstantiate(host.fbb, p, 0, 0, 0, 0, true, request));
    ASSERT_TRUE(host.wait(Body::Instantiated));
  }
  RoomsClient master("ids", 0, "cycler"), game("ids", 0, "cycler");
  ASSERT_TRUE(master.open(server.url("/master")));
  ASSERT_TRUE(game.open(seat->game_url));
  int actor = 0;
  const Envelope* joined = nullptr;
  while (actor < 1000) {
    if (joined) {  // out again, to come back as the next player
      game.send(CreateLeave(game.fbb));
      ASSERT_TRUE(game.wait(Body::Left));
    }
    master.send(CreateJoinRandom(master.fbb));
    const Envelope* a = master.wait(Body::RoomAssigned);
    ASSERT_TRUE(a) << "after player " << actor;
    auto rn = game.fbb.CreateString(a->body_as_RoomAssigned()->room()->str());
    auto tk = game.fbb.CreateString(a->body_as_RoomAssigned()->ticket()->str());
    game.send(CreateJoinRoom(game.fbb, rn, tk, 0));
    joined = game.wait(Body::Joined);
    ASSERT_TRUE(joined) << "after player " << actor;
    actor = joined->body_as_Joined()->actor();
    if (actor % 100 == 0) host.drain(0);
  }
  ASSERT_EQ(actor, 1000);
  const auto* j = joined->body_as_Joined();
  ASSERT_TRUE(j->objects());
  EXPECT_EQ(j->objects()->size(), 2u);
  for (const auto* o : *j->objects())
    EXPECT_FALSE(o->view_id() >= actor * 1000 && o->view_id() < actor * 1000 + 1000) << o->view_id();
  for (int n : {0, 1}) {
    int mine = actor * 1000 + n;
    auto p = game.fbb.CreateString("Player");
    game.send(CreateInstantiate(game.fbb, p, 0, 0, 0, 0, false, mine));
    const Envelope* made = game.wait(Body::Instantiated);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->body_as_Instantiated()->object()->view_id(), mine);
  }
}

}  // namespace
}  // namespace ringbound::test

// The game's rules of control, held by a real ringbound-rooms against a player who speaks the
// protocol perfectly: each row is one forged request, the answer it gets, and proof that the
// honest players of its room and of another room kept playing. Then the seats: nobody hoards
// them, and a room whose creator never comes closes.
#include "process.h"
#include "rooms_client.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace ringbound::test {
namespace {

using namespace wire;

struct Ids {
  int avatar = 0;      // alice's
  int hero = 0;        // alice's hero, its data names her avatar
  int bot = 0;         // a room object alice made as master
  int bot_hero = 0;    // the bot's hero, its data names the bot
  int alice = 0, carol = 0, mallory = 0;
};

class RoomsRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new RoomsServer;
    // The game's own rules (20 s grace), with a small object cap so a row can reach it.
    ASSERT_TRUE(server_->start(R"({"max_connections_per_address": 256, "max_promised_seats_per_address": 256,
                                   "rules": {"max_objects_per_player": 24}})"));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::unique_ptr<RoomsClient> enter(const std::string& version, const std::string& nick, Seat* seat = nullptr) {
    auto c = std::make_unique<RoomsClient>(version, 0, nick);
    auto s = c->enter_room(server_->url("/"));
    EXPECT_TRUE(s) << nick << " did not get into a room";
    if (seat && s) *seat = *s;
    return c;
  }

  // Creates an object and returns its view id; 0 when refused (the Error stays to be read).
  static int make(RoomsClient& c, const char* prefab, bool room_owned, std::optional<int> data = std::nullopt) {
    static int next = 1;
    int request = next++;
    auto p = c.fbb.CreateString(prefab);
    std::vector<Offset<Value>> values;
    if (data) values.push_back(make_int(c.fbb, *data));
    auto dv = c.fbb.CreateVector(values);
    c.send(CreateInstantiate(c.fbb, p, 0, 0, 0, dv, room_owned, request));
    for (;;) {
      const Envelope* e = c.wait({Body::Instantiated, Body::Error});
      if (!e || e->body_type() != Body::Instantiated) return 0;
      if (e->body_as_Instantiated()->request() == request) return e->body_as_Instantiated()->object()->view_id();
    }
  }

  // `from` streams `view`; true when `to` hears it.
  static bool plays(RoomsClient& from, RoomsClient& to, int view) {
    Vec3 pos(1, 2, 0);
    from.send(CreateObjectState(from.fbb, view, &pos, 0, 0, 0));
    for (;;) {
      const Envelope* e = to.wait(Body::ObjectState);
      if (!e) return false;
      if (e->body_as_ObjectState()->view_id() == view) return true;
    }
  }

  static RoomsServer* server_;
};
RoomsServer* RoomsRules::server_ = nullptr;

TEST_F(RoomsRules, ForgedRequestsAreRefusedAndEveryoneElseKeepsPlaying) {
  struct Row {
    const char* what;
    bool mallory_bids;  // takes the master role first, as any player may for itself
    std::function<void(RoomsClient&, const Ids&)> forge;
    ErrorCode code;
    std::function<int(const Ids&)> undo_view;  // the object the answer names (0: none)
    int undo_owner;                             // its owner in the answer; -1: no object sent back
    Body carol_never_gets;
  };
  auto none = [](const Ids&) { return 0; };
  std::vector<Row> rows = {
      {"take another player's avatar", false,
       [](RoomsClient& m, const Ids& ids) { m.send(CreateTransferOwnership(m.fbb, ids.avatar, ids.mallory)); },
       ErrorCode::NotAllowed, [](const Ids& ids) { return ids.avatar; }, 1, Body::OwnerChanged},
      {"hand another player's hero to a third", false,
       [](RoomsClient& m, const Ids& ids) { m.send(CreateTransferOwnership(m.fbb, ids.hero, ids.carol)); },
       ErrorCode::NotAllowed, [](const Ids& ids) { return ids.hero; }, 1, Body::OwnerChanged},
      {"hand a bot to a player not in the room", false,
       [](RoomsClient& m, const Ids& ids) { m.send(CreateTransferOwnership(m.fbb, ids.bot, 99)); },
       ErrorCode::UnknownPlayer, [](const Ids& ids) { return ids.bot; }, 0, Body::OwnerChanged},
      {"destroy another player's avatar", false,
       [](RoomsClient& m, const Ids& ids) { m.send(CreateDestroy(m.fbb, DestroyScope::One, ids.avatar, 0)); },
       ErrorCode::NotAllowed, [](const Ids& ids) { return ids.avatar; }, 1, Body::Destroyed},
      {"a remote call the game does not have", false,
       [](RoomsClient& m, const Ids& ids) {
         auto name = m.fbb.CreateString("ShowHero");
         m.send(CreateRpc(m.fbb, ids.avatar, name, RpcTarget::One, ids.carol, 0, 0));
       },
       ErrorCode::NotAllowed, none, -1, Body::Rpc},
      {"name another player master", false,
       [](RoomsClient& m, const Ids& ids) { m.send(CreateSetMaster(m.fbb, ids.carol)); }, ErrorCode::NotAllowed,
       none, -1, Body::MasterChanged},
      {"kick a player who has an avatar", true,
       [](RoomsClient& m, const Ids& ids) { m.send(CreateCloseConnection(m.fbb, ids.alice)); },
       ErrorCode::NotAllowed, none, -1, Body::PlayerLeft},
      {"kick a player within its grace period", true,
       [](RoomsClient& m, const Ids& ids) { m.send(CreateCloseConnection(m.fbb, ids.carol)); },
       ErrorCode::NotAllowed, none, -1, Body::PlayerLeft},
      {"destroy every object online", true,
       [](RoomsClient& m, const Ids&) { m.send(CreateDestroy(m.fbb, DestroyScope::All, 0, 0)); },
       ErrorCode::NotAllowed, none, -1, Body::Destroyed},
      {"publish a scene inside the room", true,
       [](RoomsClient& m, const Ids&) {
         auto scene = m.fbb.CreateString("room_name");
         m.send(CreateSetScene(m.fbb, scene));
       },
       ErrorCode::NotAllowed, none, -1, Body::SceneChanged},
      {"instantiation data over the size limit", false,
       [](RoomsClient& m, const Ids&) {
         auto p = m.fbb.CreateString("Player");
         std::vector<Offset<Value>> values = {make_text(m.fbb, std::string(300, 'x'))};
         auto dv = m.fbb.CreateVector(values);
         m.send(CreateInstantiate(m.fbb, p, 0, 0, 0, dv, false, 4242));
       },
       ErrorCode::BadMessage, [](const Ids&) { return 4242; }, -1, Body::NONE},
      {"a state stream over the size limit (kept for every late joiner)", false,
       [](RoomsClient& m, const Ids&) {
         const int own = make(m, "Hero/h1", false);
         ASSERT_GT(own, 0);
         std::vector<Offset<Value>> values = {make_text(m.fbb, std::string(300, 'x'))};
         auto sv = m.fbb.CreateVector(values);
         m.send(CreateObjectState(m.fbb, own, 0, 0, sv, 0));
       },
       ErrorCode::BadMessage, none, -1, Body::NONE},
      {"more objects than a player may have", false,
       [](RoomsClient& m, const Ids&) {
         for (int i = 0; i < 24; ++i) ASSERT_GT(make(m, "Hero/h1", false), 0) << i;
         auto p = m.fbb.CreateString("Hero/h1");
         m.send(CreateInstantiate(m.fbb, p, 0, 0, 0, 0, false, 4343));
       },
       ErrorCode::NotAllowed, [](const Ids&) { return 4343; }, -1, Body::NONE},
      // A die brings a 3D physics world of its own onto every device; an ad or the account
      // panel covers their screens. Only the game's avatar, bot and heroes are networked.
      {"create a template the game does not network (the dice board's die)", false,
       [](RoomsClient& m, const Ids&) {
         auto p = m.fbb.CreateString("Dice");
         m.send(CreateInstantiate(m.fbb, p, 0, 0, 0, 0, false, 4444));
       },
       ErrorCode::NotAllowed, [](const Ids&) { return 4444; }, -1, Body::NONE},
      {"create a house ad on every screen", false,
       [](RoomsClient& m, const Ids&) {
         auto p = m.fbb.CreateString("HouseAd");
         m.send(CreateInstantiate(m.fbb, p, 0, 0, 0, 0, true, 4545));
       },
       ErrorCode::NotAllowed, [](const Ids&) { return 4545; }, -1, Body::NONE},
      {"climb out of the heroes' folder", false,
       [](RoomsClient& m, const Ids&) {
         auto p = m.fbb.CreateString("Hero/../AccountPanel");
         m.send(CreateInstantiate(m.fbb, p, 0, 0, 0, 0, false, 4646));
       },
       ErrorCode::NotAllowed, [](const Ids&) { return 4646; }, -1, Body::NONE},
  };

  // An honest pair in a room of its own, the whole time.
  auto dave = enter("rules-other", "dave");
  auto erin = enter("rules-other", "erin");
  int dave_avatar = make(*dave, "Player", false);
  ASSERT_GT(dave_avatar, 0);

  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string version = "rules-" + std::to_string(n++);
    Seat sa, sc, sm;
    auto alice = enter(version, "alice", &sa);  // creates the room: master
    auto carol = enter(version, "carol", &sc);  // honest, no avatar yet
    auto mallory = enter(version, "mallory", &sm);
    ASSERT_EQ(sa.room, sm.room);
    Ids ids{0, 0, 0, 0, sa.actor, sc.actor, sm.actor};
    ids.avatar = make(*alice, "Player", false);
    ids.hero = make(*alice, "Hero/h1", false, ids.avatar);
    ids.bot = make(*alice, "AI001", true);
    ids.bot_hero = make(*alice, "Hero/h1", true, ids.bot);
    ASSERT_TRUE(ids.avatar && ids.hero && ids.bot && ids.bot_hero);
    if (row.mallory_bids) {
      mallory->send(CreateSetMaster(mallory->fbb, ids.mallory));
      ASSERT_TRUE(alice->wait(Body::MasterChanged));
    }
    carol->drain(0.05);

    row.forge(*mallory, ids);
    const Envelope* e = mallory->wait(Body::Error);
    ASSERT_TRUE(e);
    const auto* err = e->body_as_Error();
    EXPECT_EQ(err->code(), row.code) << (err->message() ? err->message()->str() : "");
    EXPECT_EQ(err->view_id(), row.undo_view(ids));
    if (row.undo_owner < 0) {
      EXPECT_FALSE(err->object());
    } else {
      ASSERT_TRUE(err->object());
      EXPECT_EQ(err->object()->owner(), row.undo_owner == 0 ? 0 : ids.alice);
    }
    // Alice still runs her avatar and carol sees it; whatever the forgery caused would have
    // reached carol before this stream.
    EXPECT_TRUE(plays(*alice, *carol, ids.avatar));
    if (row.carol_never_gets != Body::NONE) {
      EXPECT_EQ(carol->count_after(row.carol_never_gets, 0), 0u);
    }
    EXPECT_FALSE(carol->closed);
    EXPECT_TRUE(plays(*dave, *erin, dave_avatar));
  }
}

TEST_F(RoomsRules, BotsAndTheirHeroesChangeHandsToThePlayerWhoseShotHit) {
  auto alice = enter("rules-bots", "alice");
  auto bob = enter("rules-bots", "bob");
  int bot = make(*alice, "AI001", true);
  int bot_hero = make(*alice, "Hero/h1", false, bot);  // the bot recruits on its controller's device
  ASSERT_TRUE(bot && bot_hero);
  for (int view : {bot, bot_hero}) {
    bob->send(CreateTransferOwnership(bob->fbb, view, 2));
    const Envelope* e = alice->wait(Body::OwnerChanged);
    ASSERT_TRUE(e) << view;
    EXPECT_EQ(e->body_as_OwnerChanged()->view_id(), view);
    EXPECT_EQ(e->body_as_OwnerChanged()->owner(), 2);
  }
  // Bob now runs the bot; the heroes he recruits for it may change hands again.
  int new_hero = make(*bob, "Hero/h1", false, bot);
  alice->send(CreateTransferOwnership(alice->fbb, new_hero, 1));
  const Envelope* e = bob->wait({Body::OwnerChanged, Body::Error});
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body_type(), Body::OwnerChanged);
}

TEST_F(RoomsRules, TheMasterKicksAPlayerOnlyOnceItsAvatarIsGoneForTheGracePeriod) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"rules": {"kick_grace": 2}})"));
  RoomsClient alice("kick", 0, "alice"), bob("kick", 0, "bob");
  ASSERT_TRUE(alice.enter_room(server.url("/")));
  ASSERT_TRUE(bob.enter_room(server.url("/")));
  auto p = bob.fbb.CreateString("Player");
  bob.send(CreateInstantiate(bob.fbb, p, 0, 0, 0, 0, false, 2001));
  ASSERT_TRUE(bob.wait(Body::Instantiated));
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  alice.send(CreateCloseConnection(alice.fbb, 2));  // bob is playing
  const Envelope* e = alice.wait(Body::Error);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body_as_Error()->code(), ErrorCode::NotAllowed);
  bob.send(CreateDestroy(bob.fbb, DestroyScope::Player, 0, 2));  // bob's avatar dies
  ASSERT_TRUE(alice.wait(Body::Destroyed));
  alice.send(CreateCloseConnection(alice.fbb, 2));  // too soon after the death
  e = alice.wait(Body::Error);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->body_as_Error()->code(), ErrorCode::NotAllowed);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  alice.send(CreateCloseConnection(alice.fbb, 2));
  EXPECT_TRUE(bob.wait(Body::Disconnected));
  EXPECT_TRUE(alice.wait(Body::PlayerLeft));
}

TEST_F(RoomsRules, ALateJoinerOfAFullHonestRoomGetsEveryObject) {
  // Seven players, each with an avatar and 18 heroes; the master also runs six bots with 18
  // heroes each. The eighth player gets all of it and stays connected. The game's own object cap.
  RoomsServer own;
  ASSERT_TRUE(own.start(R"({"max_connections_per_address": 256, "max_promised_seats_per_address": 256})"));
  auto enter = [&](const std::string& version, const std::string& nick, Seat* seat = nullptr) {
    auto c = std::make_unique<RoomsClient>(version, 0, nick);
    auto st = c->enter_room(own.url("/"));
    EXPECT_TRUE(st) << nick;
    if (seat && st) *seat = *st;
    return c;
  };
  std::vector<std::unique_ptr<RoomsClient>> players;
  int objects = 0;
  for (int i = 0; i < 7; ++i) {
    players.push_back(enter("rules-full", "p" + std::to_string(i)));
    RoomsClient& c = *players.back();
    int avatar = make(c, "Player", false);
    ASSERT_GT(avatar, 0);
    for (int h = 0; h < 18; ++h) ASSERT_GT(make(c, "Hero/h1", false, avatar), 0);
    objects += 19;
  }
  for (int b = 0; b < 6; ++b) {
    int bot = make(*players[0], "AI001", true);
    ASSERT_GT(bot, 0);
    for (int h = 0; h < 18; ++h) ASSERT_GT(make(*players[0], "Hero/h1", false, bot), 0);
    objects += 19;
  }
  Seat s;
  auto late = enter("rules-full", "late", &s);
  std::size_t got = open(s.joined).body_as_Joined()->objects()->size();
  EXPECT_LT(got, static_cast<std::size_t>(objects));  // the snapshot does not grow with the room
  while (late->wait(Body::Instantiated, 1)) ++got;
  EXPECT_EQ(got, static_cast<std::size_t>(objects));
  EXPECT_FALSE(late->closed);
}

// ---- seats --------------------------------------------------------------------------------

std::unique_ptr<RoomsClient> at_master(RoomsServer& server, const std::string& version, const std::string& nick) {
  auto c = std::make_unique<RoomsClient>(version, 0, nick);
  if (!c->open(server.url("/master"))) return nullptr;
  return c;
}

// Asks for a room of two on an open master connection; the room's name, or empty.
std::string create_pair_room(RoomsClient& c) {
  auto opts = CreateRoomOptions(c.fbb, 2, true, true, 0, 0, true);
  c.send(CreateCreateRoom(c.fbb, 0, opts));
  const Envelope* a = c.wait({Body::RoomAssigned, Body::CreateRoomFailed});
  if (!a || a->body_type() != Body::RoomAssigned) return {};
  return a->body_as_RoomAssigned()->room()->str();
}

std::string join_random(RoomsClient& c) {
  c.send(CreateJoinRandom(c.fbb));
  const Envelope* a = c.wait({Body::RoomAssigned, Body::JoinRandomFailed});
  if (!a || a->body_type() != Body::RoomAssigned) return {};
  return a->body_as_RoomAssigned()->room()->str();
}

TEST(RoomsSeats, AConnectionHoldsOneSeatAtATime) {
  RoomsServer server;
  ASSERT_TRUE(server.start());
  // Two rooms of two, each with one free seat (their creators' tickets hold the other).
  auto a = at_master(server, "seats", "a");
  auto b = at_master(server, "seats", "b");
  ASSERT_TRUE(a && b);
  std::string first = create_pair_room(*a), second = create_pair_room(*b);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // One connection asks three times: each answer replaces the one before.
  auto hoarder = at_master(server, "seats", "m");
  ASSERT_TRUE(hoarder);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(join_random(*hoarder), first);
  auto honest = at_master(server, "seats", "h");
  ASSERT_TRUE(honest);
  EXPECT_EQ(join_random(*honest), second);
}

TEST(RoomsSeats, OneAddressGetsOnlySoManySeatsUntilItUsesThem) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"max_promised_seats_per_address": 3})"));
  std::vector<std::unique_ptr<RoomsClient>> conns;
  std::string game_url, room, ticket;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(at_master(server, "addr", "p" + std::to_string(i)));
    ASSERT_TRUE(conns.back());
    ASSERT_FALSE(create_pair_room(*conns.back()).empty()) << i;
    if (i == 0) {
      const auto* a = open(conns.back()->last()).body_as_RoomAssigned();
      game_url = a->game_url()->str();
      room = a->room()->str();
      ticket = a->ticket()->str();
    }
  }
  auto fourth = at_master(server, "addr", "p3");
  ASSERT_TRUE(fourth);
  fourth->send(CreateJoinRandom(fourth->fbb));
  const Envelope* e = fourth->wait({Body::RoomAssigned, Body::JoinRandomFailed});
  ASSERT_TRUE(e);
  ASSERT_EQ(e->body_type(), Body::JoinRandomFailed);
  EXPECT_EQ(e->body_as_JoinRandomFailed()->reason()->str(), "TooManySeatsPromised");
  // The first takes its seat: the address may be promised one more.
  RoomsClient first("addr", 0, "p0");
  ASSERT_TRUE(first.open(game_url));
  auto rn = first.fbb.CreateString(room);
  auto tk = first.fbb.CreateString(ticket);
  first.send(CreateJoinRoom(first.fbb, rn, tk, 0));
  ASSERT_TRUE(first.wait(Body::Joined));
  EXPECT_EQ(join_random(*fourth), room);
}

TEST(RoomsSeats, ARoomWhoseCreatorNeverComesCloses) {
  RoomsServer server;
  ASSERT_TRUE(server.start(R"({"ticket_lifetime": 1})"));
  auto creator = at_master(server, "ghost", "c");
  ASSERT_TRUE(creator);
  ASSERT_FALSE(create_pair_room(*creator).empty());
  creator->close();  // never goes to the game server
  int rooms = -1;
  for (int i = 0; i < 100 && rooms != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto c = at_master(server, "ghost", "probe");
    ASSERT_TRUE(c);
    c->send(CreateJoinLobby(c->fbb));
    const Envelope* e = c->wait(Body::LobbyJoined);
    ASSERT_TRUE(e);
    rooms = e->body_as_LobbyJoined()->rooms();
  }
  EXPECT_EQ(rooms, 0);
}

}  // namespace
}  // namespace ringbound::test

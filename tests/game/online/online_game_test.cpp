// The match between devices: each device runs the real lobby and match scenes against a real
// ringbound-rooms on loopback, and the tests check the rules that cross devices.
#include <algorithm>
#include <csignal>
#include <set>

#include "game/ui/table.h"
#include "online_fixture.h"
#include "rooms_client.h"

namespace rb {
using online_test::SeatTaker;
RB_COMPONENT(SeatTaker)
}  // namespace rb

namespace rb::online_test {
namespace {

using Names = std::vector<std::string>;

TEST_F(OnlineGame, TwoPlayersMeetSeeEachOtherAndTheMasterFillsTheRoomWithBots) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  to_match(a);
  to_match(b);
  ASSERT_TRUE(until([&] { return a.avatar_names() == Names{"alice", "bob"} && b.avatar_names() == Names{"alice", "bob"}; }))
      << "each device shows both avatars under their owners' names";
  EXPECT_EQ(a.net().room_name(), b.net().room_name());
  EXPECT_EQ(a.net().players().size(), 2u);
  ASSERT_TRUE(until([&] { return master_of(a) != 0 && master_of(a) == master_of(b); }));

  // Bots come from the master client only, as room objects, up to the online cap of six avatars.
  ASSERT_TRUE(until([&] { return a.bots().size() >= 2 && b.bots().size() >= 2; }, 10));
  Phone& master = master_of(a) == a.local_id() ? a : b;
  Phone& other = &master == &a ? b : a;
  play_for(10);
  ASSERT_TRUE(until([&] { return a.bots().size() == b.bots().size(); }));
  EXPECT_LE(a.bots().size(), 4u);
  std::set<int> seen_a, seen_b;
  for (AI_Control* bot : a.bots()) {
    const net::NetworkView* v = bot->game_object().get_component<net::NetworkView>();
    seen_a.insert(v->view_id());
    EXPECT_TRUE(v->is_room_object());
    // The creator was the master of its moment: Alice alone, or Bob after his bid.
    EXPECT_NE(a.net().player(v->creator_id()), nullptr);
    EXPECT_EQ(bot->player_name.rfind("gust", 0), 0u);
    EXPECT_EQ(bot->player_name.size(), 7u);
  }
  for (AI_Control* bot : b.bots()) seen_b.insert(bot->game_object().get_component<net::NetworkView>()->view_id());
  EXPECT_EQ(seen_a, seen_b) << "both devices show the same bots";
  for (AI_Control* bot : other.bots()) EXPECT_FALSE(bot->game_object().get_component<net::NetworkView>()->is_mine());

  // A hit on a bot's hero by a bullet of this device's avatar, where the other device runs the bot:
  // the hero passes to this device's player, as the bot would.
  GameObject* hero = nullptr;
  for (AI_Control* x : other.bots())
    if (x->hero && x->hero->transform().child_count() > 0) hero = &x->hero->transform().child(0)->game_object();
  ASSERT_NE(hero, nullptr) << "the bots have recruited in ten seconds";
  const int hero_id = hero->get_component<net::NetworkView>()->view_id();
  other.bullet(&other.avatar()->game_object(), *hero, 0.5f);
  ASSERT_TRUE(until([&] {
    net::NetworkView* v = master.net().find_view(hero_id);
    return v && v->owner_id() == other.local_id();
  }));
  EXPECT_TRUE(other.net().find_view(hero_id)->is_mine());

  // A copy follows its avatar's moves, and the bots' health and score follow their master's.
  Player_Control* mine = a.avatar();
  a.in([&] { mine->transform().set_position(Vec3(42, -17, 0)); });
  ASSERT_TRUE(until([&] {
    Player_Control* copy = b.avatar_of("alice");
    return copy && glm::length(copy->transform().position() - Vec3(42, -17, 0)) < 0.5f;
  }));
  AI_Control* bot = master.bots().front();
  const int id = bot->game_object().get_component<net::NetworkView>()->view_id();
  master.in([&] { bot->player_hp = 61; });
  ASSERT_TRUE(until([&] {
    return other.bot(id) && other.bot(id)->player_hp == 61 && other.bot(id)->player_score == bot->player_score;
  }));
}

TEST_F(OnlineGame, KillCreditsCrossAHitBotPassesToTheShooterAndADeathEndsInTheOnlineLobby) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  to_match(a);
  to_match(b);
  ASSERT_TRUE(until([&] { return b.avatar_of("alice") && a.avatar_of("bob"); }));
  // Bob is the master (he bids last, but the bid is a draw: settle it).
  b.in([&] { b.net().set_master_client(b.local_id()); });
  ASSERT_TRUE(until([&] { return master_of(a) == b.local_id() && master_of(b) == b.local_id(); }));
  ASSERT_TRUE(until([&] { return b.bots().size() >= 2 && a.bots().size() >= 2; }, 10));

  // Alice's avatar's bullet hits a bot on Alice's device, which does not control it: the bot
  // passes to Alice on every device; Bob's copy then follows Alice's stream.
  AI_Control* bot = a.bots().front();
  const int id = bot->game_object().get_component<net::NetworkView>()->view_id();
  const float hp = bot->player_hp;
  a.bullet(&a.avatar()->game_object(), bot->game_object(), 1);
  ASSERT_TRUE(until([&] { return b.bot(id) && b.bot(id)->game_object().get_component<net::NetworkView>()->owner_id() == a.local_id(); }));
  EXPECT_TRUE(a.bot(id)->game_object().get_component<net::NetworkView>()->is_mine());
  EXPECT_FALSE(b.bot(id)->game_object().get_component<net::NetworkView>()->is_mine());
  EXPECT_FLOAT_EQ(a.bot(id)->player_hp, hp - 1);
  a.in([&] { a.bot(id)->player_hp = 33; });
  ASSERT_TRUE(until([&] { return b.bot(id) && b.bot(id)->player_hp == 33; })) << "the new owner writes the stream";

  // Bob's avatar's bullet kills another bot that Bob controls: the credit runs on Bob's avatar.
  AI_Control* other_bot = nullptr;
  for (AI_Control* x : b.bots())
    if (x->game_object().get_component<net::NetworkView>()->view_id() != id) other_bot = x;
  ASSERT_NE(other_bot, nullptr);
  const int bob_score = b.avatar()->player_score, bob_box = b.avatar()->player_box;
  const int other_id = other_bot->game_object().get_component<net::NetworkView>()->view_id();
  b.bullet(&b.avatar()->game_object(), other_bot->game_object(), kKill);
  ASSERT_TRUE(until([&] { return !a.bot(other_id) && !b.bot(other_id); })) << "the dead bot goes on every device";
  EXPECT_GE(b.avatar()->player_score, bob_score + 10);
  EXPECT_GE(b.avatar()->player_box, bob_box + 10);

  // Bob's avatar dies on his own device (only Bob decides his death) from a bullet of the copy
  // of Alice's avatar: the credit crosses to Alice.
  const int alice_score = a.avatar()->player_score, alice_box = a.avatar()->player_box;
  Player_Control* alice_copy = b.avatar_of("alice");
  b.bullet(&alice_copy->game_object(), b.avatar()->game_object(), kKill);
  ASSERT_TRUE(until([&] { return a.avatar()->player_score >= alice_score + 10; })) << "the kill credit crosses";
  EXPECT_GE(a.avatar()->player_box, alice_box + 10);
  ASSERT_TRUE(until([&] { return a.avatar_of("bob") == nullptr; })) << "Bob's avatar goes from Alice's device too";
  ASSERT_TRUE(until([&] {
    const net::Player* alice = b.net().player(a.local_id());
    return alice && alice->score() == a.avatar()->player_score;
  })) << "Alice's score reaches Bob's scoreboard through her player property";
  // Bob's scoreboard ranks the players by that property and the bots by their streamed scores.
  std::vector<Component*> tables = b.world->find_components("Table");
  ASSERT_EQ(tables.size(), 1u);
  const std::vector<Table_score> ranking = b.in([&] { return static_cast<Table*>(tables[0])->ranking(); });
  ASSERT_EQ(ranking.size(), 2 + b.bots().size()) << "Bob is still in the room, without an avatar";
  for (size_t i = 1; i < ranking.size(); ++i) EXPECT_GE(ranking[i - 1].score, ranking[i].score);
  auto entry = [&](const std::string& name) {
    auto it = std::find_if(ranking.begin(), ranking.end(), [&](const Table_score& e) { return e.info_player == name; });
    return it == ranking.end() ? -1 : it->score;
  };
  EXPECT_EQ(entry(" alice"), a.avatar()->player_score);
  for (AI_Control* x : b.bots()) EXPECT_GE(entry(x->player_name), 0) << x->player_name;

  // Bob's match ends 45 seconds after his death: the disconnect takes him to the lobby, which
  // connects again; Alice plays on alone.
  play_for(43);
  EXPECT_EQ(b.scene(), "room_game");
  ASSERT_TRUE(until([&] { return b.scene() == "room_name"; }));
  ASSERT_TRUE(until([&] { return b.net().in_lobby(); })) << b.net().state_name();
  ASSERT_TRUE(until([&] { return a.net().players().size() == 1u; }));
  EXPECT_EQ(a.scene(), "room_game");
  EXPECT_EQ(b.avatar(), nullptr);
}

// A bot's hero hit on another device passes to that device; when the bot dies, the device that
// runs the bot removes what it still controls and the hero goes with its own controller's
// orphan check: nothing is asked of a device for an object it no longer controls.
TEST_F(OnlineGame, ABotsDeathLeavesTheHeroAnotherDeviceTookToThatDevice) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  ASSERT_NO_FATAL_FAILURE(make_master_with_bots(a, b));  // Alice runs the bots
  auto view = [](const GameObject& o) { return o.get_component<net::NetworkView>()->view_id(); };
  int bot_id = 0, hero_id = 0;
  ASSERT_TRUE(until([&] {
    for (AI_Control* x : b.bots())
      if (x->hero && !x->hero->transform().children().empty()) {
        bot_id = view(x->game_object());
        hero_id = view(x->hero->transform().children().front()->game_object());
        return a.net().find_view(hero_id) != nullptr;
      }
    return false;
  }, 30)) << "a bot recruits a hero";
  a.in([&] { a.bot(bot_id)->player_hp = kTough; });
  // Bob's device takes the hero over, as a hit of his there does.
  b.in([&] { b.net().find_view(hero_id)->transfer_ownership(b.local_id()); });
  ASSERT_TRUE(until([&] {
    net::NetworkView* h = a.net().find_view(hero_id);
    return h && h->owner_id() == b.local_id();
  })) << "the hero passes to Bob";
  ASSERT_TRUE(a.bot(bot_id)->game_object().get_component<net::NetworkView>()->is_mine()) << "Alice still runs the bot";
  const size_t lines = a.world->log().lines().size();
  a.bullet(&a.avatar()->game_object(), a.bot(bot_id)->game_object(), kKill);
  ASSERT_TRUE(until([&] { return !a.bot(bot_id) && !b.bot(bot_id); }));
  ASSERT_TRUE(until([&] { return !a.net().find_view(hero_id) && !b.net().find_view(hero_id); }))
      << "Bob's device removes the hero whose bot is gone";
  const auto& all = a.world->log().lines();
  for (size_t i = lines; i < all.size(); ++i) EXPECT_NE(all[i].level, LogLevel::warning) << all[i].text;
}

// A whole online match of two devices as players meet it: lobby, Play, a fight with the bots,
// kills, a hand-over, the master role changing hands, a death, an exit, and both lobbies again.
// Nothing on the way may log an error, and the room never refuses a device's stream.
TEST_F(OnlineGame, AWholeMatchOfTwoDevicesLogsNoErrorAndNoRefusedStream) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  ASSERT_NO_FATAL_FAILURE(make_master_with_bots(a, b));
  play_for(6);
  // Bob hits a bot Alice runs (it passes to him), then kills another.
  std::vector<AI_Control*> bots = b.bots();
  ASSERT_GE(bots.size(), 2u);
  b.bullet(&b.avatar()->game_object(), bots[0]->game_object(), 1);
  b.bullet(&b.avatar()->game_object(), bots[1]->game_object(), kKill);
  play_for(2);
  // The master role moves to Bob; Alice hits one of the bots he now runs and takes it over; the
  // role goes back to Alice.
  b.in([&] { b.net().set_master_client(b.local_id()); });
  ASSERT_TRUE(until([&] { return master_of(a) == b.local_id(); }));
  play_for(2);
  int taken = 0;
  for (AI_Control* x : a.bots())
    if (x->game_object().get_component<net::NetworkView>()->owner_id() == 0)
      taken = x->game_object().get_component<net::NetworkView>()->view_id();
  ASSERT_NE(taken, 0);
  a.bullet(&a.avatar()->game_object(), a.bot(taken)->game_object(), 1);
  ASSERT_TRUE(until([&] {
    return b.bot(taken) && b.bot(taken)->game_object().get_component<net::NetworkView>()->owner_id() == a.local_id();
  }));
  a.in([&] { a.bot(taken)->player_hp = kTough; });  // it outlives the others' fire
  a.in([&] { a.net().set_master_client(a.local_id()); });
  ASSERT_TRUE(until([&] { return master_of(b) == a.local_id(); }));
  play_for(2);
  // Alice's avatar dies from a bot's bullet; Bob exits; both end in the online lobby.
  std::vector<AI_Control*> left = a.bots();
  ASSERT_FALSE(left.empty());
  AI_Control* shooter = left.front();
  for (AI_Control* x : left)
    if (x->game_object().get_component<net::NetworkView>()->view_id() != taken) shooter = x;
  a.bullet(&shooter->game_object(), a.avatar()->game_object(), kKill);
  ASSERT_TRUE(until([&] { return a.avatar() == nullptr && b.avatar_of("alice") == nullptr; }));
  play_for(1);
  EXPECT_NE(a.bot(taken), nullptr) << "the bot Alice took over is not her avatar's army";
  EXPECT_NE(b.bot(taken), nullptr);
  b.in([&] { ConnectAndJoinRandom::In()->Btn_Exit(); });
  ASSERT_TRUE(until([&] { return b.scene() == "room_name" && b.net().in_lobby(); }));
  play_for(46);
  ASSERT_TRUE(until([&] { return a.scene() == "room_name" && a.net().in_lobby(); }));
  for (Phone* p : {&a, &b})
    for (const LogLine& l : p->world->log().lines()) {
      EXPECT_NE(l.level, LogLevel::error) << p->nick << ": " << l.text;
      EXPECT_FALSE(l.level == LogLevel::warning && l.text.find("rooms: refused") != std::string::npos)
          << p->nick << ": " << l.text;
    }
}

// The master creates a bot, streams it and destroys it just as the role moves on: the room refuses
// all three, and the device removes its bot without a warning.
TEST_F(OnlineGame, ARoomObjectMadeAsTheMasterRoleMovesIsRemovedQuietly) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  ASSERT_NO_FATAL_FAILURE(make_master_with_bots(a, b));
  // The bids of the avatars' starts may still be on their way: each device hears a property the
  // other set after them, so the room has dealt with all of them.
  auto settled = [&](int mark) {
    for (Phone* p : {&a, &b}) p->in([&] { p->net().session()->set_property("fence", mark); });
    return until([&] {
      const net::Player* of_b = a.net().player(b.local_id());
      const net::Player* of_a = b.net().player(a.local_id());
      return of_a && of_b && of_a->props.count("fence") && of_a->props.at("fence") == mark &&
             of_b->props.count("fence") && of_b->props.at("fence") == mark;
    });
  };
  ASSERT_TRUE(settled(1));
  a.in([&] { a.net().set_master_client(a.local_id()); });
  ASSERT_TRUE(until([&] { return master_of(a) == a.local_id() && master_of(b) == a.local_id(); }));
  ASSERT_TRUE(settled(2));
  // Bob's bid reaches the room while Alice's device does not run a frame: she has not heard of it.
  b.in([&] { b.net().set_master_client(b.local_id()); });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (master_of(b) != b.local_id() && std::chrono::steady_clock::now() < end) {
    b.world->step(kDt);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(master_of(b), b.local_id());
  ASSERT_EQ(master_of(a), a.local_id()) << "Alice's device has not heard of Bob's role yet";
  const size_t lines = a.world->log().lines().size();
  int id = 0;
  a.in([&] {
    GameObject* bot = a.net().instantiate_room_object("AI001", Vec3(5, 5, 0), Quat(1, 0, 0, 0), 0,
                                                      net::Values::array({"gust777"}));
    ASSERT_NE(bot, nullptr);
    id = bot->get_component<net::NetworkView>()->view_id();
    a.net().session()->send_stream(id, net::Values::array());
    a.net().session()->destroy(id);
  });
  ASSERT_TRUE(until([&] { return master_of(a) == b.local_id() && !a.net().find_view(id); }))
      << "the refused bot goes from Alice's device";
  play_for(1);
  EXPECT_EQ(b.net().find_view(id), nullptr);
  EXPECT_EQ(a.net().find_view(id), nullptr);
  const auto& all = a.world->log().lines();
  for (size_t i = lines; i < all.size(); ++i)
    EXPECT_FALSE(all[i].level != LogLevel::info && all[i].text.find("rooms: refused") != std::string::npos) << all[i].text;
}

TEST_F(OnlineGame, APlayerWithoutAnAvatarIsKickedAfterTheGracePeriod) {
  Phone& a = phone("alice");
  Phone& c = phone("carol");
  to_match(a);
  to_match(c);
  ASSERT_TRUE(until([&] { return a.avatar_of("carol") && c.avatar_of("alice"); }));
  a.in([&] { a.net().set_master_client(a.local_id()); });
  ASSERT_TRUE(until([&] { return master_of(c) == a.local_id() && a.net().is_master_client(); }));

  // Carol's avatar dies (a stray bullet of nobody's): she stays in the room, waiting for the end
  // panel's 45 seconds. Alice's check finds her without an avatar; 20 seconds on she is cut.
  c.bullet(nullptr, c.avatar()->game_object(), kKill);
  ASSERT_TRUE(until([&] { return a.avatar_of("carol") == nullptr; }));
  a.in([&] { a.avatar()->setMaster(); });
  EXPECT_TRUE(a.logged("OKalice"));
  EXPECT_TRUE(a.logged("SenKcarol"));
  play_for(19);
  EXPECT_FALSE(a.logged("Kickcarol"));
  EXPECT_EQ(a.net().players().size(), 2u);
  play_for(1.5f);
  EXPECT_TRUE(a.logged("Kickcarol"));
  ASSERT_TRUE(until([&] { return a.net().players().size() == 1u; }));
  // Cut by the master's kick, not by her own end panel's 45 seconds.
  EXPECT_TRUE(c.logged("rooms: disconnected by the server: KickedByMaster"));
  // Carol's match ends by the disconnect: the lobby, where the connection is made again.
  ASSERT_TRUE(until([&] { return c.scene() == "room_name"; })) << c.net().state_name();
  ASSERT_TRUE(until([&] { return c.net().in_lobby(); })) << c.net().state_name();
  EXPECT_EQ(a.scene(), "room_game");
  EXPECT_TRUE(a.avatar() != nullptr);
}

TEST_F(OnlineGame, ANinthPlayerGetsANewRoom) {
  Phone& a = phone("alice");
  to_match(a);
  for (int i = 0; i < 7; ++i) sit(seat("seat" + std::to_string(i + 1)));
  ASSERT_TRUE(until([&] { return a.net().players().size() == 8u; }));
  for (auto& s : seats) EXPECT_EQ(s->net().room_name(), a.net().room_name());

  Phone& ninth = phone("ninth");
  to_match(ninth);
  EXPECT_NE(ninth.net().room_name(), a.net().room_name());
  EXPECT_EQ(ninth.net().players().size(), 1u);
  EXPECT_TRUE(ninth.net().is_master_client());
  EXPECT_EQ(a.net().players().size(), 8u);
  EXPECT_EQ(ninth.avatar_names(), Names{"ninth"});
}

// The room service will not make the player's room (here: the address already holds all the seats
// it may be promised): the player is back in the lobby, still connected, with one warning, instead
// of in an arena with no room and no avatar.
TEST_F(OnlineGame, ARoomTheServiceWillNotMakeSendsThePlayerBackToTheLobby) {
  ringbound::test::RoomsServer strict;
  ASSERT_TRUE(strict.start(R"({"tick_ms": 0, "max_promised_seats_per_address": 1})"));
  ringbound::test::RoomsClient holder(kVersion, 0, "holder");
  ASSERT_TRUE(holder.open(strict.url("/master")));
  holder.send(ringbound::wire::CreateCreateRoom(holder.fbb, 0, ringbound::wire::CreateRoomOptions(holder.fbb, 2, true, true, 0, 0, true)));
  ASSERT_TRUE(holder.wait(ringbound::wire::Body::RoomAssigned));  // a seat promised and never taken
  phones.push_back(std::make_unique<Phone>(strict.url("/"), "alice", 11));
  Phone& a = *phones.back();
  a.open_lobby();
  ASSERT_TRUE(until([&] { return a.net().in_lobby(); })) << a.net().state_name();
  a.play();
  ASSERT_TRUE(until([&] { return a.scene() == "room_game"; }));
  ASSERT_TRUE(until([&] { return a.scene() == "room_name" && a.net().in_lobby(); })) << a.scene() << " " << a.net().state_name();
  EXPECT_EQ(a.avatar(), nullptr);
  int warnings = 0;
  for (const LogLine& l : a.world->log().lines())
    if (l.level == LogLevel::warning && l.text.find("No room could be made") != std::string::npos) {
      ++warnings;
      EXPECT_NE(l.text.find("TooManySeatsPromised"), std::string::npos) << l.text;
    }
  EXPECT_EQ(warnings, 1);
  phones.clear();  // before the server they talk to
}

// A stranger in the room pushes templates the game never networks onto the other devices: a die
// (it brings a 3D physics world of its own into the match), a house ad, the account panel, a box.
// The room refuses each. Where a room lets them through all the same (a hostile or misconfigured
// service), the device refuses the copies itself, one warning each, and plays on.
TEST_F(OnlineGame, TemplatesTheGameDoesNotNetworkReachNoDevice) {
  namespace w = ringbound::wire;
  const std::vector<std::string> forged = {"Dice", "HouseAd", "AccountPanel", "Box", "Hero/../Dice"};
  auto push = [](ringbound::test::RoomsClient& c, const std::string& prefab, int request) {
    auto p = c.fbb.CreateString(prefab);
    w::Vec3 at(0, 0, 0);
    c.send(w::CreateInstantiate(c.fbb, p, &at, nullptr, 0, 0, false, request));
  };
  auto refused_copies = [](const Phone& p) {
    int n = 0;
    for (const LogLine& l : p.world->log().lines())
      n += l.level == LogLevel::warning && l.text.find("rooms: refused a copy of") != std::string::npos;
    return n;
  };

  Phone& a = phone("alice");
  to_match(a);
  {
    ringbound::test::RoomsClient stranger(kVersion, 0, "gust666");
    auto seat = stranger.enter_room(server.url("/"));
    ASSERT_TRUE(seat);
    int request = seat->actor * 1000;
    for (const std::string& f : forged) {
      push(stranger, f, ++request);
      const w::Envelope* e = stranger.wait(w::Body::Error);
      ASSERT_NE(e, nullptr) << f;
      EXPECT_EQ(e->body_as_Error()->code(), w::ErrorCode::NotAllowed) << f;
      EXPECT_EQ(e->body_as_Error()->view_id(), request) << f;
    }
    play_for(1);
  }
  EXPECT_TRUE(a.world->find_all_with_tag("Dice").empty());
  EXPECT_EQ(refused_copies(a), 0) << "the room kept them out";

  // The same pushed through a room that relays any template.
  ringbound::test::RoomsServer lax;
  ASSERT_TRUE(lax.start(R"({"tick_ms": 0, "rules": {"templates": [], "kick_grace": 0}})"));
  phones.push_back(std::make_unique<Phone>(lax.url("/"), "bob", 12));
  Phone& b = *phones.back();
  to_match(b);
  ringbound::test::RoomsClient stranger(kVersion, 0, "gust667");
  auto seat = stranger.enter_room(lax.url("/"));
  ASSERT_TRUE(seat);
  std::vector<int> ids;
  int request = seat->actor * 1000;
  for (const std::string& f : forged) {
    push(stranger, f, ++request);
    for (;;) {
      const w::Envelope* e = stranger.wait(w::Body::Instantiated);
      ASSERT_NE(e, nullptr) << f << ": the lax room relays it";
      if (e->body_as_Instantiated()->request() != request) continue;
      ids.push_back(e->body_as_Instantiated()->object()->view_id());
      break;
    }
  }
  ASSERT_TRUE(until([&] { return refused_copies(b) == int(forged.size()); })) << refused_copies(b);
  play_for(2);
  EXPECT_EQ(refused_copies(b), int(forged.size()));
  for (int id : ids) EXPECT_EQ(b.net().find_view(id), nullptr) << id;
  EXPECT_TRUE(b.world->find_all_with_tag("Dice").empty());
  EXPECT_EQ(b.world->find("HouseAd"), nullptr);
  ASSERT_NE(b.avatar(), nullptr) << "bob plays on";
  EXPECT_EQ(b.scene(), "room_game");
  EXPECT_STREQ(b.net().state_name(), "Joined");
  phones.clear();  // before the server they talk to
}

TEST_F(OnlineGame, ALateJoinerSeesTheLiveObjectsWithTheirState) {
  Phone& a = phone("alice");
  to_match(a);
  // Alone in the room, Alice is its master: bots come, recruit and take damage before Bob arrives.
  ASSERT_TRUE(until([&] { return a.net().is_master_client() && a.bots().size() >= 2; }, 10));
  play_for(8);
  AI_Control* bot = a.bots().front();
  const int id = bot->game_object().get_component<net::NetworkView>()->view_id();
  a.in([&] { bot->player_hp = 44; });
  a.avatar()->transform().set_position(Vec3(12, 34, 0));
  play_for(0.5f);

  Phone& b = phone("bob");
  to_match(b);
  ASSERT_TRUE(until([&] { return b.bot(id) != nullptr; }));
  EXPECT_FLOAT_EQ(b.bot(id)->player_hp, 44) << "the copy starts from the latest state";
  EXPECT_EQ(b.bot(id)->player_name, bot->player_name);
  Player_Control* alice = b.avatar_of("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_LT(glm::length(alice->transform().position() - Vec3(12, 34, 0)), 0.5f);
  ASSERT_TRUE(until([&] { return b.bots().size() == a.bots().size(); }));

  // The heroes of the bots came along, each in its own bot's army.
  size_t heroes_a = 0, heroes_b = 0;
  for (AI_Control* x : a.bots()) heroes_a += x->hero->transform().child_count();
  ASSERT_TRUE(until([&] {
    heroes_b = 0;
    for (AI_Control* x : b.bots()) heroes_b += x->hero->transform().child_count();
    return heroes_b >= heroes_a;
  }));
  EXPECT_GT(heroes_a, 0u);
}

TEST_F(OnlineGame, ExitReturnsToTheOnlineLobbyAndLeavesTheOthersPlaying) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  // A bot that Bob's avatar has hit is Bob's when he goes: it stays in the room, and the master
  // client runs it from then on.
  ASSERT_NO_FATAL_FAILURE(make_master_with_bots(a, b));
  AI_Control* hit = b.bots().front();
  const int id = hit->game_object().get_component<net::NetworkView>()->view_id();
  b.bullet(&b.avatar()->game_object(), hit->game_object(), 0.5f);
  ASSERT_TRUE(until([&] { return a.bot(id) && a.bot(id)->game_object().get_component<net::NetworkView>()->owner_id() == b.local_id(); }));
  b.in([&] { ConnectAndJoinRandom::In()->Btn_Exit(); });
  ASSERT_TRUE(until([&] { return b.logged("OnLeftRoom"); }));
  ASSERT_TRUE(until([&] { return b.scene() == "room_name"; }));
  ASSERT_TRUE(until([&] { return b.net().in_lobby(); })) << b.net().state_name();
  EXPECT_FALSE(b.net().offline_mode());
  ASSERT_TRUE(until([&] { return a.net().players().size() == 1u && a.avatar_of("bob") == nullptr; }));
  EXPECT_EQ(a.scene(), "room_game");
  EXPECT_TRUE(a.avatar() != nullptr) << "leaving takes only the leaver's objects";
  EXPECT_TRUE(a.net().is_master_client());
  ASSERT_NE(a.bot(id), nullptr) << "the bot Bob took over stays";
  EXPECT_TRUE(a.bot(id)->game_object().get_component<net::NetworkView>()->is_mine());

  // Bob plays again and lands in Alice's room.
  b.play();
  ASSERT_TRUE(until([&] { return b.avatar() && b.avatar_of("alice"); }));
  EXPECT_EQ(b.net().room_name(), a.net().room_name());
}

TEST_F(OnlineGame, ARoomBotsKillIsCreditedOnTheDeviceThatRunsItAndItsStreamBringsItBack) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  ASSERT_NO_FATAL_FAILURE(make_master_with_bots(a, b));
  // A bullet of a bot still owned by the room kills Bob on his device: the credit goes to the
  // master client (Alice, who runs the bot), and Bob's copy learns it from the stream.
  AI_Control* copy = b.bots().front();
  const int id = copy->game_object().get_component<net::NetworkView>()->view_id();
  ASSERT_TRUE(until([&] { return a.bot(id) && a.bot(id)->player_score == b.bot(id)->player_score; }));
  const int before = a.bot(id)->player_score;
  b.bullet(&copy->game_object(), b.avatar()->game_object(), kKill);
  ASSERT_TRUE(until([&] { return b.avatar() == nullptr && a.bot(id)->player_score >= before + 20; }));
  EXPECT_LE(a.bot(id)->player_score, before + 21) << "one credit (and perhaps the bot's own point)";
  EXPECT_GE(a.bot(id)->player_box, 20);
  ASSERT_TRUE(until([&] { return b.bot(id) && b.bot(id)->player_score == a.bot(id)->player_score; }));
  EXPECT_EQ(a.bot(id)->game_object().get_component<net::NetworkView>()->owner_id(), 0) << "no hand-over to nobody";
}

TEST_F(OnlineGame, WhenTheMasterLeavesTheOtherDeviceRunsTheBots) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  a.in([&] { a.net().set_master_client(a.local_id()); });
  ASSERT_TRUE(until([&] { return master_of(b) == a.local_id() && b.bots().size() >= 2; }, 10));
  std::set<int> bots;
  for (AI_Control* x : b.bots()) bots.insert(x->game_object().get_component<net::NetworkView>()->view_id());
  a.in([&] { ConnectAndJoinRandom::In()->Btn_Exit(); });
  ASSERT_TRUE(until([&] { return b.net().players().size() == 1u && b.net().is_master_client(); }));
  for (int id : bots) {
    ASSERT_NE(b.bot(id), nullptr) << "room bots stay when their creator goes";
    EXPECT_TRUE(b.bot(id)->game_object().get_component<net::NetworkView>()->is_mine());
  }
  // Bob's device moves them now, and tops the room up with bots of its own.
  AI_Control* x = b.bot(*bots.begin());
  const Vec3 from = x->transform().position();
  b.in([&] { x->move_tranform = from + Vec3(5, 0, 0); });
  play_for(1);
  EXPECT_GT(glm::length(x->transform().position() - from), 0.5f);
  ASSERT_TRUE(until([&] {
    for (AI_Control* y : b.bots())
      if (y->game_object().get_component<net::NetworkView>()->creator_id() == b.local_id()) return true;
    return false;
  }, 15));
}

TEST_F(OnlineGame, TheMasterHandsItsRoleOnWhenTheAppGoesToTheBackground) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  a.in([&] { a.net().set_master_client(a.local_id()); });
  ASSERT_TRUE(until([&] { return master_of(a) == a.local_id() && master_of(b) == a.local_id(); }));
  a.in([&] { a.world->send_application_pause(true); });
  EXPECT_TRUE(a.logged("Pause"));
  ASSERT_TRUE(until([&] { return master_of(a) == b.local_id() && master_of(b) == b.local_id(); }));
  // Bob now runs the room's bots.
  a.in([&] { a.world->send_application_pause(false); });
  play_for(3);
  for (AI_Control* bot : b.bots()) EXPECT_TRUE(bot->game_object().get_component<net::NetworkView>()->is_mine());
}

TEST_F(OnlineGame, AnAppBackLaterThanTheBackgroundTimeOutHasLostItsMatch) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  EXPECT_FLOAT_EQ(a.net().background_timeout(), 5.0f);
  a.net().set_background_timeout(0.3f);  // the match's 5 seconds, shortened
  // The phone's main loop sleeps while the app is in the background: only Bob's frames run.
  auto away = [&](double seconds) {
    a.in([&] { a.world->send_application_pause(true); });
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      b.world->step(kDt);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    a.in([&] { a.world->send_application_pause(false); });
  };
  away(0.1);
  play_for(1);
  EXPECT_EQ(a.scene(), "room_game");
  EXPECT_TRUE(a.net().in_room()) << "a short absence keeps the connection";
  away(0.5);
  ASSERT_TRUE(until([&] { return a.scene() == "room_name"; })) << a.net().state_name();
  ASSERT_TRUE(until([&] { return b.net().players().size() == 1u && !b.avatar_of("alice"); }));
}

TEST_F(OnlineGame, ALostServerSendsPlayersToTheLobbyAndThenToTheStartScene) {
  Phone& a = phone("alice");
  Phone& b = phone("bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  // The first SIGTERM drains (the match would play on); the second is the server going at once.
  server.proc.signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.proc.signal(SIGTERM);
  ASSERT_TRUE(until([&] { return a.scene() != "room_game" && b.scene() != "room_game"; }));
  // The lobby tries the service again, finds nobody and gives up on the online lobby: the start
  // scene, which goes on offline.
  auto gave_up = [](Phone& p) { return p.scene() == "room_start" || (p.scene() == "room_name" && p.net().offline_mode()); };
  ASSERT_TRUE(until([&] { return gave_up(a) && gave_up(b); })) << a.scene() << ", " << a.net().state_name();
  EXPECT_TRUE(a.logged("OnDisconnected"));
}

}  // namespace
}  // namespace rb::online_test

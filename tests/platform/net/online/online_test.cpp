// Devices meet through a real ringbound-rooms on loopback: each device is a World with its own
// network client, stepped in turn on real time (the sockets are real).
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <thread>

#include "platform/net/network.h"
#include "platform/net/online/online_session.h"
#include "process.h"
#include "rooms_client.h"

using namespace rb;
using namespace rb::net;

namespace {

// A networked object that counts kill credits and streams a number.
class Mover : public Component, public NetObserved {
 public:
  static void declare(Declare<Mover>& d) { d.rpc("AddScore", &Mover::AddScore).rpc("Hit", &Mover::Hit).method("Sneak", &Mover::Sneak); }
  int score = 0;
  float hp = 100;
  std::vector<Json> hits;
  void AddScore() { score += 10; }
  void Sneak() { ++sneaked; }  // a method, not a remote call
  int sneaked = 0;
  void Hit(const Json& args) { hits.push_back(args); }
  void on_serialize_write(Values& out) override { out.push_back(hp); }
  void on_serialize_read(const Values& in, size_t& at) override {
    if (at < in.size() && in[at].is_number()) hp = in[at].get<float>();
    ++at;
  }
};

// Keeps each device's notifications in its own list, so the tests can tell which device heard
// what.
class Listener : public Component, public NetCallbacks {
 public:
  static void declare(Declare<Listener>&) {}
  std::vector<std::string> heard;
  void on_connected_to_master() override { heard.push_back("master"); }
  void on_joined_lobby() override { heard.push_back("lobby"); }
  void on_join_random_failed(int, const std::string&) override { heard.push_back("random failed"); }
  void on_joined_room() override { heard.push_back("joined"); }
  void on_left_room() override { heard.push_back("left"); }
  void on_player_entered(const Player&) override { heard.push_back("entered"); }
  void on_player_left(const Player&) override { heard.push_back("player left"); }
  void on_disconnected(DisconnectCause c) override { heard.push_back(std::string("disconnected ") + cause_name(c)); }
  // True if the notification ever came. The list is never cleared, so waiting on a name works only
  // for its first occurrence.
  bool has(const std::string& s) const { return std::find(heard.begin(), heard.end(), s) != heard.end(); }
};

struct Device {
  std::unique_ptr<World> world;
  Network* net = nullptr;
  Device(const std::string& name_server, const std::string& nick) {
    WorldOptions o;
    o.content = std::make_shared<Content>(TEST_CONTENT_DIR);
    o.name = nick;
    world = std::make_unique<World>(o);
    net = &Network::of(*world);
    net->attach_session(make_online_session(*net, OnlineOptions{name_server, nullptr}));
    net->set_nick_name(nick);
    world->load_scene("lobby");
  }
  Listener& ears() { return *world->find("Listener")->get_component<Listener>(); }
  int warnings() const {
    int n = 0;
    for (const auto& l : world->log().lines()) n += l.level == LogLevel::warning;
    return n;
  }
};

int threads_of_this_process() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

struct Online : ::testing::Test {
  ringbound::test::RoomsServer server;
  // This suite's own game: an "Avatar" template, its remote calls, and a small object cap. The
  // room relays "Sneak" too, so what keeps a device from running it is the device itself.
  void SetUp() override {
    ASSERT_TRUE(server.start(R"({"rules": {"avatar": "Avatar", "bot": "", "max_objects_per_player": 4, "templates": ["Avatar", "AI001"],
                                           "remote_calls": ["AddScore", "Hit", "Sneak"]}})"));
  }
  // Steps every device until `done` or the time-out (real seconds).
  template <class F>
  bool until(std::vector<Device*> devices, F done, double timeout = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
      for (Device* d : devices) d->world->step(1 / 60.f);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::string ns() { return server.url("/"); }
  // Alice and bob reach the lobby; alice makes a room and bob joins it at random.
  void meet(Device& a, Device& b) {
    a.net->connect(0, "1.0");
    b.net->connect(0, "1.0");
    ASSERT_TRUE(until({&a, &b}, [&] { return a.ears().has("lobby") && b.ears().has("lobby"); }));
    a.net->create_room("", RoomOptions{});
    ASSERT_TRUE(until({&a, &b}, [&] { return a.ears().has("joined"); }));
    b.net->join_random_room();
    ASSERT_TRUE(until({&a, &b}, [&] { return b.ears().has("joined"); }));
  }
};

}  // namespace

namespace rb {
RB_COMPONENT(Mover)
RB_COMPONENT(Listener)
}  // namespace rb

TEST_F(Online, TheClientWalksNameServerMasterAndGameServerAndDevicesMeet) {
  Device a(ns(), "alice"), b(ns(), "bob");
  ASSERT_TRUE(a.net->connect(region_code_for("eu"), "1.0"));
  EXPECT_STREQ(a.net->state_name(), "ConnectingToNameServer");
  ASSERT_TRUE(until({&a}, [&] { return a.ears().has("lobby"); })) << a.net->state_name();
  EXPECT_TRUE(a.ears().has("master"));
  EXPECT_STREQ(a.net->state_name(), "JoinedLobby");
  EXPECT_TRUE(a.net->in_lobby());

  // Nobody is playing yet: the random join fails and the client creates a room.
  a.net->join_random_room();
  ASSERT_TRUE(until({&a}, [&] { return a.ears().has("random failed"); }));
  a.net->create_room("", RoomOptions{});
  ASSERT_TRUE(until({&a}, [&] { return a.ears().has("joined"); })) << a.net->state_name();
  EXPECT_TRUE(a.net->is_master_client());

  b.net->connect(region_code_for("eu"), "1.0");
  ASSERT_TRUE(until({&a, &b}, [&] { return b.ears().has("lobby"); }));
  b.net->join_random_room();
  ASSERT_TRUE(until({&a, &b}, [&] { return b.ears().has("joined") && a.ears().has("entered"); }));
  ASSERT_EQ(b.net->players().size(), 2u);
  EXPECT_FALSE(b.net->is_master_client());
  EXPECT_EQ(b.net->master_client()->nick_name, "alice");
  EXPECT_EQ(a.net->next_player(*a.net->local_player())->id, b.net->local_player()->id);
  EXPECT_EQ(a.net->next_player(*a.net->player(b.net->local_player()->id))->id, a.net->local_player()->id) << "wraps";

  // A networked object: copies everywhere, with instantiation data; calls and streams reach the copies.
  GameObject* mine = a.net->instantiate("Avatar", {3, 4, 0}, Quat(1, 0, 0, 0), 0, Json::array({"gust123", 7}));
  ASSERT_NE(mine, nullptr);
  int id = mine->get_component<NetworkView>()->view_id();
  ASSERT_TRUE(until({&a, &b}, [&] { return b.net->find_view(id) != nullptr; }));
  NetworkView* copy = b.net->find_view(id);
  EXPECT_EQ(copy->instantiation_data(), Json::array({"gust123", 7}));
  EXPECT_FALSE(copy->is_mine());
  EXPECT_EQ(copy->owner_id(), a.net->local_player()->id);

  copy->rpc("AddScore", RpcTarget::One, Json::array(), copy->owner_id());
  copy->rpc("Hit", RpcTarget::Others, Json::array({Json::array({1, 2, 0}), 2.5}));
  ASSERT_TRUE(until({&a, &b}, [&] { return mine->get_component<Mover>()->hits.size() == 1; }));
  EXPECT_EQ(mine->get_component<Mover>()->score, 10);
  EXPECT_TRUE(copy->game_object().get_component<Mover>()->hits.empty()) << "a call to the others skips the sender";

  mine->get_component<Mover>()->hp = 42;
  ASSERT_TRUE(until({&a, &b}, [&] { return copy->game_object().get_component<Mover>()->hp == 42; }));

  // Destruction reaches every copy; leaving tells the others and returns to the master.
  Ref<GameObject> copy_obj(&copy->game_object());
  a.net->destroy(mine);
  ASSERT_TRUE(until({&a, &b}, [&] { return !copy_obj; }));
  // While the game holds incoming messages, the news of its own leaving still comes at once.
  b.net->set_message_queue_running(false);
  b.net->leave_room();
  ASSERT_TRUE(until({&a, &b}, [&] { return b.ears().has("left") && a.ears().has("player left"); }));
  EXPECT_FALSE(b.net->in_room());
  b.net->set_message_queue_running(true);
  ASSERT_TRUE(until({&a, &b}, [&] { return b.net->state() == ClientState::JoinedLobby; })) << b.net->state_name();
}

TEST_F(Online, LateJoinersGetLiveObjectsWithTheirLatestStateButNoEarlierCalls) {
  Device a(ns(), "alice"), b(ns(), "bob");
  a.net->connect(0, "1.0");
  ASSERT_TRUE(until({&a}, [&] { return a.ears().has("lobby"); }));
  a.net->create_room("", RoomOptions{});
  ASSERT_TRUE(until({&a}, [&] { return a.ears().has("joined"); }));
  // Created as a room object, so it belongs to no player, and b's copy must say the same.
  GameObject* bot = a.net->instantiate_room_object("Avatar", {1, 1, 0}, Quat(1, 0, 0, 0));
  bot->get_component<Mover>()->hp = 17;
  // Nobody else is in the room yet, so this call must not turn up later on b's copy.
  bot->get_component<NetworkView>()->rpc("Hit", RpcTarget::Others, Json::array({1}));
  // The condition is never true, so this simply steps a for 0.3 real seconds; the false result is
  // expected and ignored.
  until({&a}, [] { return false; }, 0.3);  // a few sends of the stream

  b.net->connect(0, "1.0");
  ASSERT_TRUE(until({&a, &b}, [&] { return b.ears().has("lobby"); }));
  b.net->join_random_room();
  ASSERT_TRUE(until({&a, &b}, [&] { return b.ears().has("joined"); }));
  // Looked up without a further wait: once "joined" is heard, the live objects must already exist.
  NetworkView* copy = b.net->find_view(bot->get_component<NetworkView>()->view_id());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->is_room_object());
  // The copy shows 17 instead of the initial 100, so it received the latest state and not just a
  // fresh object.
  EXPECT_FLOAT_EQ(copy->game_object().get_component<Mover>()->hp, 17);
  EXPECT_TRUE(copy->game_object().get_component<Mover>()->hits.empty());
}

// The device that ran a bot stops streaming it the frame it hears that control moved (a hit's
// hand-over, a new master), even while the game holds the news back: the room never has to
// refuse a stream from it.
TEST_F(Online, AFormerControllerStopsStreamingWhenControlMoves) {
  for (bool by_transfer : {true, false}) {
    SCOPED_TRACE(by_transfer ? "hand-over" : "new master");
    Device a(ns(), "alice"), b(ns(), "bob");
    ASSERT_NO_FATAL_FAILURE(meet(a, b));
    GameObject* bot = a.net->instantiate_room_object("AI001", {0, 0, 0}, Quat(1, 0, 0, 0));
    ASSERT_NE(bot, nullptr);
    const int id = bot->get_component<NetworkView>()->view_id();
    ASSERT_TRUE(until({&a, &b}, [&] { return b.net->find_view(id) != nullptr; }));
    const int bob = b.net->local_player()->id;

    a.net->set_message_queue_running(false);  // as the match setup does for its first second
    if (by_transfer) b.net->find_view(id)->transfer_ownership(bob);
    else b.net->set_master_client(bob);
    until({&a, &b}, [] { return false; }, 1.0);  // ten sends of the stream, were it still sent
    a.net->set_message_queue_running(true);
    ASSERT_TRUE(until({&a, &b}, [&] { return !a.net->find_view(id)->is_mine() && b.net->find_view(id)->is_mine(); }));
    // The new controller's stream reaches the former one.
    b.net->find_view(id)->game_object().get_component<Mover>()->hp = 12;
    ASSERT_TRUE(until({&a, &b}, [&] { return bot->get_component<Mover>()->hp == 12; }));
    // Nothing refused was its fault ("rooms: refused: state: object N is not controlled by the
    // sender" would be a warning).
    for (const LogLine& l : a.world->log().lines()) EXPECT_EQ(l.level, LogLevel::info) << l.text;
  }
}

TEST_F(Online, OnlyEqualVersionsMeetAndAFailedConnectionNamesItsCause) {
  Device a(ns(), "alice"), b(ns(), "bob");
  a.net->connect(0, "1.0");
  b.net->connect(0, "2.0");
  ASSERT_TRUE(until({&a, &b}, [&] { return a.ears().has("lobby") && b.ears().has("lobby"); }));
  a.net->create_room("", RoomOptions{});
  ASSERT_TRUE(until({&a, &b}, [&] { return a.ears().has("joined"); }));
  b.net->join_random_room();
  // a's room is open and has space for the test's purpose, so the version string is what keeps b
  // out.
  ASSERT_TRUE(until({&a, &b}, [&] { return b.ears().has("random failed"); })) << "other versions never meet";

  // The address names a free port where this test starts no server, so the first connection
  // attempt fails.
  Device c("ws://127.0.0.1:" + std::to_string(ringbound::test::free_port()), "carol");
  c.net->connect(0, "1.0");
  ASSERT_TRUE(until({&c}, [&] { return c.ears().has("disconnected ExceptionOnConnect"); }));
  EXPECT_STREQ(c.net->state_name(), "Disconnected");
}

TEST_F(Online, ARefusedChangeIsUndoneOnTheSendersDeviceWithOneWarning) {
  Device a(ns(), "alice"), b(ns(), "bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  GameObject* avatar = a.net->instantiate("Avatar", {0, 0, 0}, Quat(1, 0, 0, 0));
  int id = avatar->get_component<NetworkView>()->view_id();
  int alice = a.net->local_player()->id, bob = b.net->local_player()->id;
  ASSERT_TRUE(until({&a, &b}, [&] { return b.net->find_view(id) != nullptr; }));

  // Bob takes alice's avatar on his device and destroys it there, before any answer comes.
  int before = b.warnings();
  b.net->find_view(id)->transfer_ownership(bob);
  b.net->destroy(&b.net->find_view(id)->game_object());
  EXPECT_EQ(b.net->find_view(id), nullptr);
  ASSERT_TRUE(until({&a, &b}, [&] { return b.warnings() == before + 2; }));
  until({&a, &b}, [] { return false; }, 0.2);
  NetworkView* back = b.net->find_view(id);
  ASSERT_NE(back, nullptr) << "the copy comes back";
  EXPECT_EQ(back->owner_id(), alice);
  EXPECT_FALSE(back->is_mine());
  EXPECT_EQ(b.warnings(), before + 2) << "one warning for each refused request";
  EXPECT_NE(a.net->find_view(id), nullptr);

  // Past the object cap the room refuses the creation: the local copy goes again.
  std::vector<int> made;
  for (int i = 0; i < 5; ++i) made.push_back(b.net->instantiate("Avatar", {0, 0, 0}, Quat(1, 0, 0, 0))
                                                 ->get_component<NetworkView>()->view_id());
  ASSERT_TRUE(until({&a, &b}, [&] { return b.net->find_view(made.back()) == nullptr; }));
  for (int i = 0; i < 4; ++i) EXPECT_NE(b.net->find_view(made[size_t(i)]), nullptr) << i;
  ASSERT_TRUE(until({&a, &b}, [&] { return a.net->find_view(made[3]) != nullptr; }));
  EXPECT_EQ(a.net->find_view(made[4]), nullptr) << "no ghost on any device";
}

TEST_F(Online, OnlyDeclaredRemoteCallsRunAndTheMasterHandsOnBeforeTheAppSleeps) {
  Device a(ns(), "alice"), b(ns(), "bob");
  ASSERT_NO_FATAL_FAILURE(meet(a, b));
  GameObject* avatar = a.net->instantiate("Avatar", {0, 0, 0}, Quat(1, 0, 0, 0));
  int id = avatar->get_component<NetworkView>()->view_id();
  ASSERT_TRUE(until({&a, &b}, [&] { return b.net->find_view(id) != nullptr; }));

  // "Sneak" is a method of the avatar but not one of its remote calls: it never runs.
  b.net->find_view(id)->rpc("Sneak", RpcTarget::Others);
  b.net->find_view(id)->rpc("AddScore", RpcTarget::Others);
  ASSERT_TRUE(until({&a, &b}, [&] { return avatar->get_component<Mover>()->score == 10; }));
  EXPECT_EQ(avatar->get_component<Mover>()->sneaked, 0);

  // Bob is not the master: he cannot hand the role to alice.
  EXPECT_FALSE(b.net->set_master_client(a.net->local_player()->id));
  // Alice's app goes to the background: she hands the role to bob and her loop stops at once.
  a.world->send_application_pause(true);
  a.net->set_master_client(b.net->local_player()->id);
  ASSERT_TRUE(until({&b}, [&] { return b.net->is_master_client(); })) << "sent before the app slept";
}

TEST_F(Online, HopsReportEveryStateAndLeaveNoTransportBehind) {
  Device a(ns(), "alice");
  std::vector<std::string> states;
  auto watch = [&] {
    std::string s = a.net->state_name();
    if (states.empty() || states.back() != s) states.push_back(s);
    return false;
  };
  a.net->connect(0, "1.0");
  ASSERT_TRUE(until({&a}, [&] { watch(); return a.ears().has("lobby"); }));
  int connected = threads_of_this_process();  // with the master's transport
  for (int round = 0; round < 3; ++round) {
    a.ears().heard.clear();
    a.net->create_room("", RoomOptions{});
    ASSERT_TRUE(until({&a}, [&] { watch(); return a.ears().has("joined"); }));
    a.net->leave_room();
    // A room asked for on the way back to the master is made once the master answers.
    ASSERT_TRUE(until({&a}, [&] { watch(); return a.ears().has("left"); }));
    a.ears().heard.clear();
    EXPECT_TRUE(a.net->create_room("", RoomOptions{})) << a.net->state_name();
    ASSERT_TRUE(until({&a}, [&] { watch(); return a.ears().has("joined"); })) << a.net->state_name();
    a.net->leave_room();
    ASSERT_TRUE(until({&a}, [&] { watch(); return a.net->state() == ClientState::JoinedLobby; }));
  }
  EXPECT_NE(std::find(states.begin(), states.end(), "ConnectedToGameserver"), states.end());
  // Twelve hops later: the one open transport's threads, nothing more.
  EXPECT_TRUE(until({&a}, [&] { return threads_of_this_process() <= connected; }))
      << threads_of_this_process() << " threads, " << connected << " when first connected";
}

// Members who carry a lot in their properties: the newcomer's snapshot cannot hold them all, so
// the room sends the rest after it. The newcomer's device still joins, and knows them all.
TEST(OnlineSnapshot, ANewcomerJoinsARoomWhoseMembersCarryALot) {
  using namespace ringbound;
  ringbound::test::RoomsServer server;
  ASSERT_TRUE(server.start(R"({"rules": {"max_property_bytes": 16384}, "max_connections_per_address": 256})"));
  std::vector<std::unique_ptr<ringbound::test::RoomsClient>> members;
  for (int i = 0; i < 5; ++i) {
    auto& m = *members.emplace_back(std::make_unique<ringbound::test::RoomsClient>("1.0", 0, "m" + std::to_string(i)));
    ASSERT_TRUE(m.enter_room(server.url("/")));
    for (int k = 0; k < 4; ++k) {
      auto key = m.fbb.CreateString("k" + std::to_string(k));
      auto val = wire::make_text(m.fbb, std::string(3900, char('a' + k)));
      std::vector<wire::Offset<wire::Property>> props = {wire::CreateProperty(m.fbb, key, val)};
      auto pv = m.fbb.CreateVector(props);
      m.send(wire::CreateSetProperties(m.fbb, 0, pv));
      ASSERT_TRUE(m.wait(wire::Body::PropertiesChanged));
    }
  }
  Device late(server.url("/"), "late");
  auto step_until = [&](auto done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      late.world->step(1 / 60.f);
      for (auto& m : members) m->drain(0);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  late.net->connect(0, "1.0");
  ASSERT_TRUE(step_until([&] { return late.ears().has("lobby"); }));
  late.net->join_random_room();
  ASSERT_TRUE(step_until([&] { return late.ears().has("joined"); })) << late.net->state_name();
  ASSERT_TRUE(step_until([&] {
    std::size_t full = 0;
    for (const Player* p : late.net->other_players()) full += p->props.size() == 4;
    return full == 5;
  }));
  for (const Player* p : late.net->other_players()) EXPECT_EQ(p->props.at("k3"), std::string(3900, 'd'));
}

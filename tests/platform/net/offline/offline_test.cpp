#include <gtest/gtest.h>

#include "platform/net/network.h"

using namespace rb;
using namespace rb::net;

namespace {

// The list outlives each test's world, so SetUp has to empty it.
std::vector<std::string>& events() {
  static std::vector<std::string> e;
  return e;
}

// A networked object's component: records its creation callback and remote calls.
class NetProbe : public Component, public NetObserved {
 public:
  static void declare(Declare<NetProbe>& d) { d.rpc("AddScore", &NetProbe::AddScore).rpc("C_box", &NetProbe::C_box); }
  void awake() override {
    auto* v = game_object().get_component<NetworkView>();
    events().push_back("awake view " + std::to_string(v ? v->view_id() : -1));
  }
  void on_network_instantiate() override { events().push_back("instantiated"); }
  void start() override { events().push_back("start"); }
  void AddScore() { events().push_back("AddScore"); }
  void C_box(const Json& args) { events().push_back("C_box " + args.dump()); }
};

class NetListener : public Component, public NetCallbacks {
 public:
  static void declare(Declare<NetListener>&) {}
  void on_joined_room() override { events().push_back("joined"); }
  void on_left_room() override { events().push_back("left"); }
  void on_disconnected(DisconnectCause c) override { events().push_back(std::string("disconnected ") + cause_name(c)); }
  void on_connected_to_master() override { events().push_back("master"); }
};

struct Offline : ::testing::Test {
  // The options need their content set before the world is constructed, hence the lambda that is
  // called on the spot.
  World w{[] {
    WorldOptions o;
    o.content = std::make_shared<Content>(TEST_CONTENT_DIR);
    return o;
  }()};
  // Declared after w because members are initialised in order and this one needs a finished world.
  Network& net = Network::of(w);
  void SetUp() override {
    events().clear();
    w.create_object("listener")->add_component<NetListener>();
    w.step(0.1f);
  }
  // Offline mode on; its connected-to-master notification comes in the next dispatch.
  void go_offline_in_room() {
    net.set_offline_mode(true);
    w.step(0.1f);
    EXPECT_EQ(events(), (std::vector<std::string>{"master"}));
    // create_room reports "joined" at once; the clear that follows lets tests begin with an empty
    // list inside the room.
    net.create_room("room");
    events().clear();
  }
};

}  // namespace

RB_COMPONENT(NetProbe)
RB_COMPONENT(NetListener)

TEST_F(Offline, CreatingARoomJoinsAtOnceAndTheOnlyPlayerIsTheMaster) {
  net.set_offline_mode(true);
  EXPECT_TRUE(net.connected());
  EXPECT_STREQ(net.state_name(), "ConnectedToMaster");
  ASSERT_TRUE(net.create_room("room"));
  // No step has run since offline mode was switched on, so "master" is still waiting and only
  // "joined" is in the list.
  EXPECT_EQ(events(), (std::vector<std::string>{"joined"}));
  EXPECT_TRUE(net.in_room());
  EXPECT_STREQ(net.state_name(), "Joined");
  EXPECT_TRUE(net.is_master_client());
  ASSERT_EQ(net.players().size(), 1u);
  EXPECT_EQ(net.players()[0], net.local_player());
  EXPECT_TRUE(net.other_players().empty());
  // In a room of one, the next player wraps round to the same player.
  EXPECT_EQ(net.next_player(*net.local_player()), net.local_player());
  EXPECT_TRUE(net.set_master_client(net.local_player()->id)) << "ignored offline, and harmless";
}

TEST_F(Offline, NetworkedCreationGivesTheViewBeforeAwakeAndTheCallbackBeforeTheFirstFrame) {
  go_offline_in_room();
  GameObject* a = net.instantiate("Thing", {1, 2, 0}, Quat(1, 0, 0, 0), 0, Json::array({"gust123"}));
  GameObject* b = net.instantiate_room_object("Thing", {0, 0, 0}, Quat(1, 0, 0, 0));
  ASSERT_TRUE(a && b);
  auto* va = a->get_component<NetworkView>();
  auto* vb = b->get_component<NetworkView>();
  EXPECT_NE(va->view_id(), vb->view_id());
  EXPECT_EQ(va->owner_id(), net.local_player()->id);
  EXPECT_TRUE(vb->is_room_object());
  EXPECT_TRUE(va->is_mine());
  EXPECT_TRUE(vb->is_mine()) << "the master client controls room objects";
  EXPECT_EQ(va->instantiation_data(), Json::array({"gust123"}));
  EXPECT_EQ(net.find_view(vb->view_id()), vb);
  w.step(0.1f);
  // Each creation wakes its object and calls it back before the next creation begins. The two
  // "start" entries come last because they wait for the step.
  EXPECT_EQ(events(), (std::vector<std::string>{"awake view " + std::to_string(va->view_id()), "instantiated",
                                                "awake view " + std::to_string(vb->view_id()), "instantiated",
                                                "start", "start"}));
}

TEST_F(Offline, RemoteCallsToTheLocalPlayerRunAtOnceAndToOthersReachNobody) {
  go_offline_in_room();
  auto* v = net.instantiate("Thing", {}, Quat(1, 0, 0, 0))->get_component<NetworkView>();
  // Drops the entries written by waking and instantiation, so only remote calls are counted below.
  events().clear();
  // RpcTarget::One takes the player's id as its last argument; here that is the caller itself.
  v->rpc("AddScore", RpcTarget::One, Json::array(), net.local_player()->id);
  EXPECT_EQ(events(), (std::vector<std::string>{"AddScore"}));
  v->rpc("AddScore", RpcTarget::Others);
  EXPECT_EQ(events().size(), 1u);
  v->rpc("C_box", RpcTarget::All, Json::array({Json::array({1, 2, 0})}));
  // The outer array is the argument list and the inner one is its single argument, which explains
  // the double brackets.
  EXPECT_EQ(events().back(), "C_box [[1,2,0]]");
  v->rpc("NoSuch", RpcTarget::All);
  EXPECT_EQ(w.log().lines().back().level, LogLevel::error);
}

TEST_F(Offline, DestructionByObjectByPlayerAndAll) {
  net.set_offline_mode(true);
  net.create_room("room");
  GameObject* mine1 = net.instantiate("Thing", {}, Quat(1, 0, 0, 0));
  GameObject* mine2 = net.instantiate("Thing", {}, Quat(1, 0, 0, 0));
  GameObject* room = net.instantiate_room_object("Thing", {}, Quat(1, 0, 0, 0));
  // Refs turn false when their object is gone, so they can be tested where the raw pointers would
  // dangle.
  Ref<GameObject> h1(mine1), h2(mine2), hr(room);
  // The id is read now because the view cannot be asked after its object is destroyed.
  int id1 = mine1->get_component<NetworkView>()->view_id();
  net.destroy(mine1);
  w.step(0.1f);
  EXPECT_FALSE(h1);
  EXPECT_EQ(net.find_view(id1), nullptr);
  // Removes what the local player owns: mine2 goes, while the room object stays until destroy_all.
  net.destroy_player_objects(net.local_player()->id);
  w.step(0.1f);
  EXPECT_FALSE(h2);
  EXPECT_TRUE(hr) << "room objects belong to no player";
  net.destroy_all();
  w.step(0.1f);
  EXPECT_FALSE(hr);
}

TEST_F(Offline, SceneObjectsWithFixedViewIdsAreFoundAndOutliveTheRoomsObjects) {
  go_offline_in_room();
  GameObject* setup = w.create_object("setup");
  // As a scene gives it: the id is a field, so it is known before the view wakes.
  auto* v = setup->add_component<NetworkView>();
  ASSERT_EQ(v->type().field("view_id")->read(v, Json(1), *std::make_unique<LoadContext>(), *std::make_unique<std::string>()), true);
  v->awake();
  EXPECT_EQ(net.find_view(1), v);
  EXPECT_TRUE(v->is_mine()) << "room-owned: the master client controls it";
  // Networked copies never take a scene object's id.
  for (int i = 0; i < 3; ++i) {
    GameObject* o = i == 1 ? net.instantiate_room_object("Thing", {0, 0, 0}, Quat(1, 0, 0, 0))
                           : net.instantiate("Thing", {0, 0, 0}, Quat(1, 0, 0, 0));
    ASSERT_NE(o, nullptr);
    EXPECT_GT(o->get_component<NetworkView>()->view_id(), 1);
  }
  EXPECT_EQ(net.find_view(1), v);
  for (const LogLine& l : w.log().lines()) EXPECT_NE(l.level, LogLevel::error) << l.text;
  net.destroy_all();
  net.leave_room();
  w.step(0.1f);
  EXPECT_EQ(net.find_view(1), v);
  w.destroy(setup);
  w.step(0.1f);
  EXPECT_EQ(net.find_view(1), nullptr);
}

TEST_F(Offline, DisconnectEndsOfflineModeAndIsToldAtOnce) {
  net.set_offline_mode(true);
  net.create_room("room");
  events().clear();
  net.disconnect();
  // No step comes between the call and this check, unlike the "left" notification of leave_room.
  EXPECT_EQ(events(), (std::vector<std::string>{"disconnected DisconnectByClientLogic"}));
  EXPECT_FALSE(net.offline_mode());
  EXPECT_FALSE(net.connected());
  EXPECT_FALSE(net.in_room());
}

TEST_F(Offline, LeavingTheRoomCleansUpAndTellsInTheNextDispatch) {
  go_offline_in_room();
  Ref<GameObject> h(net.instantiate("Thing", {}, Quat(1, 0, 0, 0)));
  events().clear();
  ASSERT_TRUE(net.leave_room());
  EXPECT_TRUE(events().empty());
  w.step(0.1f);
  // The list holds no "start", so the instantiated object was removed before it could begin its
  // first frame.
  EXPECT_EQ(events(), (std::vector<std::string>{"left"})) << "told in the dispatch, before the object's first frame";
  EXPECT_FALSE(h);
  EXPECT_TRUE(net.offline_mode()) << "offline mode outlives the room";
}

TEST_F(Offline, AConnectWithoutARoomServiceFailsThroughTheDisconnectedNotification) {
  // This fixture attaches no online session, so connect returns false at once, yet its cause still
  // arrives as a notification one step later.
  EXPECT_FALSE(net.connect(region_code_for("eu"), "1.0"));
  EXPECT_TRUE(events().empty());
  w.step(0.1f);
  EXPECT_EQ(events(), (std::vector<std::string>{"disconnected ExceptionOnConnect"}));
  EXPECT_STREQ(net.state_name(), "Disconnected");
}

TEST_F(Offline, PausedMessagesWaitAndTheServiceSceneLoadHoldsThemUntilTheSceneStarted) {
  net.set_message_queue_running(false);
  net.connect(0, "1.0");  // its notification is a message
  // Two steps show that the message is held while paused, not merely one dispatch late; it is kept
  // and delivered once the queue runs again.
  w.step(0.1f);
  w.step(0.1f);
  EXPECT_TRUE(events().empty());
  net.set_message_queue_running(true);
  w.step(0.1f);
  EXPECT_EQ(events().size(), 1u);

  events().clear();
  w.load_scene("one");
  w.step(0.1f);
  net.load_level("two");  // outside a frame: the scene is replaced now, its start comes next frame
  // This failure is the probe message: its arrival shows when the queue was released after the
  // scene load.
  net.connect(0, "1.0");
  w.step(0.1f);  // the new scene starts in this frame; messages flow from the next dispatch
  EXPECT_TRUE(events().empty());
  w.step(0.1f);
  EXPECT_EQ(events(), (std::vector<std::string>{"disconnected ExceptionOnConnect"}));
  EXPECT_EQ(w.scene_name(), "two");
}

TEST(NetNames, StatesCausesAndRegions) {
  struct S {
    ClientState s;
    const char* name;
  } states[] = {{ClientState::Uninitialized, "Uninitialized"},
                {ClientState::JoinedLobby, "JoinedLobby"},
                {ClientState::Joined, "Joined"},
                {ClientState::Disconnected, "Disconnected"},
                {ClientState::ConnectedToMaster, "ConnectedToMaster"},
                {ClientState::Authenticating, "Authenticating"}};
  for (auto& s : states) EXPECT_STREQ(state_name(s.s), s.name);
  struct R {
    const char* saved;
    int code;
  } regions[] = {{"eu", 0}, {"us", 1}, {"asie", 2}, {"jp", 3}, {"russia", 11}, {"canada", 8}, {"", 8}, {"EU", 8}};
  // Matching is exact and case-sensitive: "eu" gives 0, but "EU" is unknown and falls back to 8,
  // the same code as "canada".
  for (auto& r : regions) EXPECT_EQ(region_code_for(r.saved), r.code) << r.saved;
}

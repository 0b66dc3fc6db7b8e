// The lobby and the match room against a real ringbound-rooms on loopback: each device is a
// World on the real content with its own online client, stepped in turn on real time (the
// sockets are real, so a step also gives the client's thread a moment).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "game/net/connect_and_join_random.h"
#include "game/net/connect_lobby.h"
#include "platform/app/runner/device.h"
#include "platform/net/network.h"
#include "platform/net/online/online_session.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_service.h"
#include "process.h"

namespace rb {
namespace {

// Game time per step is fixed, whatever real time has passed. With a pause of about 2 ms between
// steps, the game's clocks can run well ahead of the wall clock.
constexpr float kDt = 1.0f / 30;

// One device. The world owns everything in it; `net` is only borrowed from it and is valid as long
// as the world lives.
struct Phone {
  std::unique_ptr<World> world;
  net::Network* net = nullptr;
  // Platform, session and name are all in place before a scene is loaded, so the lobby's first
  // frame already finds the online session and a saved name.
  Phone(const std::string& name_server, const char* name, uint64_t seed) {
    WorldOptions o;
    o.content = Content::default_content();
    o.name = name;
    o.seed = seed;
    world = std::make_unique<World>(o);
    World::Scope s(*world);
    Device::of(*world).set_platform(Platform::android);  // Play goes straight to the match
    Device::of(*world).set_internet(true);
    net = &net::Network::of(*world);
    net->attach_session(net::make_online_session(*net, net::OnlineOptions{name_server, nullptr}));
    world->store().set_string("name", name);
  }
  // In() takes no world, so the scope has to make this phone's world the current one; otherwise
  // the lookup could not tell the devices apart.
  Connect_Lobby* lobby() {
    World::Scope s(*world);
    return Connect_Lobby::In();
  }
  ConnectAndJoinRandom* room() {
    World::Scope s(*world);
    return ConnectAndJoinRandom::In();
  }
  // Counts the phone's own avatar and its copies of other players' avatars. Objects tagged
  // "Player" without a view, or made from another resource, are left out.
  int avatars() {
    int n = 0;
    for (GameObject* o : world->find_all_with_tag("Player"))
      if (auto* v = o->get_component<net::NetworkView>()) n += v->resource_path() == "Player";
    return n;
  }
};

// Each test gets its own fixture and so its own server, which keeps rooms of one test out of the
// next.
struct OnlineFlow : ::testing::Test {
  ringbound::test::RoomsServer server;
  void SetUp() override {
    register_render_types();
    register_ui_types();
    ASSERT_TRUE(server.start());
  }
  // Steps every phone until `done` or the time-out (real seconds).
  bool until(std::vector<Phone*> phones, const std::function<bool()>& done, double timeout = 10) {
    // The deadline uses the steady clock, so a change of the system time cannot shorten or stretch
    // it. All phones advance one frame before `done` is asked.
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
      for (Phone* p : phones) p->world->step(kDt);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A time-out is returned and not reported here, so the caller decides whether to stop and
    // which state to print.
    return false;
  }
  // Loads the lobby directly because the start scene would switch offline mode back on. Offline
  // mode has to end first, since the lobby decides in its first frame whether to connect.
  void in_lobby(Phone& p) {
    p.net->set_offline_mode(false);
    World::Scope s(*p.world);
    ASSERT_TRUE(p.world->load_scene("room_name"));
  }
};

TEST_F(OnlineFlow, TheLobbyConnectsOnceShowsTheStatesAndHidesThePanelInTheLobby) {
  Phone a(server.url("/"), "Ada", 11);
  in_lobby(a);
  a.world->step(kDt);
  Connect_Lobby* lobby = a.lobby();
  ASSERT_NE(lobby, nullptr);
  EXPECT_TRUE(lobby->ConnectInUpdate);
  EXPECT_TRUE(lobby->obj_server1->active_self()) << "online, the region choice shows";
  ASSERT_TRUE(until({&a}, [&] { return !lobby->panel_connecting->active_self(); }))
      << "still " << lobby->txt_status->text;
  EXPECT_TRUE(a.net->in_lobby());
  EXPECT_EQ(lobby->txt_status->text, "JoinedLobby");
  EXPECT_EQ(lobby->text_connecting->text, "JoinedLobby");
}

TEST_F(OnlineFlow, TwoPlayersMeetInOneRoomAndTheExitReturnsToTheStillOpenConnection) {
  Phone a(server.url("/"), "Ada", 11), b(server.url("/"), "Bo", 12);
  in_lobby(a);
  in_lobby(b);
  // Both must have reached the lobby before anyone presses Play, so that neither press meets a
  // half-open connection.
  ASSERT_TRUE(until({&a, &b}, [&] { return a.net->in_lobby() && b.net->in_lobby(); }));

  // The first finds no room and creates one; the second joins it at random.
  {
    World::Scope s(*a.world);
    a.lobby()->Btn_Play();
  }
  // Bo waits until Ada's room exists. If both played together, each could find no room and create
  // its own.
  ASSERT_TRUE(until({&a, &b}, [&] { return a.net->in_room() && a.avatars() == 1; }));
  {
    World::Scope s(*b.world);
    b.lobby()->Btn_Play();
  }
  // Two avatars on both sides means that each device holds its own and a copy of the other's.
  ASSERT_TRUE(until({&a, &b}, [&] { return a.avatars() == 2 && b.avatars() == 2; }))
      << a.avatars() << " and " << b.avatars() << " avatars";
  EXPECT_EQ(a.net->room_name(), b.net->room_name());
  EXPECT_EQ(a.net->players().size(), 2u);

  // Ada leaves by the exit button: her lobby comes back with the connection still open.
  {
    World::Scope s(*a.world);
    a.room()->Btn_Exit();
  }
  ASSERT_TRUE(until({&a, &b}, [&] { return a.world->scene_name() == "room_name"; }));
  a.world->step(kDt);  // the lobby's first frame
  Connect_Lobby* lobby = a.lobby();
  ASSERT_NE(lobby, nullptr);
  // The exit leaves the room but not the service, so this lobby has nothing to ask for. After a
  // death disconnect the same flag is true.
  EXPECT_FALSE(lobby->ConnectInUpdate) << "no second connection request";
  ASSERT_TRUE(until({&a, &b}, [&] { return !lobby->panel_connecting->active_self(); }));
  EXPECT_TRUE(until({&a, &b}, [&] { return b.avatars() == 1; })) << "Ada's avatar left Bo's room with her";
  EXPECT_TRUE(a.world->log().contains("OnLeftRoom"));
}

TEST_F(OnlineFlow, ADeathDisconnectReturnsToTheLobbyWhichConnectsAgain) {
  Phone a(server.url("/"), "Ada", 11);
  in_lobby(a);
  ASSERT_TRUE(until({&a}, [&] { return a.net->in_lobby(); }));
  {
    World::Scope s(*a.world);
    a.lobby()->Btn_Play();
  }
  ASSERT_TRUE(until({&a}, [&] { return a.avatars() == 1; }));
  {
    World::Scope s(*a.world);
    a.room()->exitgmae();  // as the avatar's death schedules it
  }
  ASSERT_TRUE(until({&a}, [&] { return a.world->scene_name() == "room_name"; }));
  a.world->step(kDt);
  Connect_Lobby* lobby = a.lobby();
  ASSERT_NE(lobby, nullptr);
  EXPECT_TRUE(lobby->ConnectInUpdate) << "the new lobby connects again";
  EXPECT_TRUE(until({&a}, [&] { return a.net->in_lobby(); }));
  EXPECT_EQ(a.world->store().get_int("gold"), 700) << "no gold without the exit button";
}

// The phone starts online and in the lobby, so the scene name alone would be true at once; the
// wait also asks for offline mode.
TEST_F(OnlineFlow, ALostConnectionInTheLobbyEndsInTheOfflineLobby) {
  Phone a(server.url("/"), "Ada", 11);
  in_lobby(a);
  ASSERT_TRUE(until({&a}, [&] { return a.net->in_lobby(); }));
  // SIGKILL leaves the server no chance to say goodbye, and the wait makes sure the process is
  // gone before the phone is stepped again.
  server.proc.signal(SIGKILL);
  server.proc.wait();
  ASSERT_TRUE(until({&a}, [&] { return a.net->offline_mode() && a.world->scene_name() == "room_name"; }, 20))
      << a.world->scene_name() << ", " << a.net->state_name();
  EXPECT_TRUE(a.world->log().contains("OnDisconnected"));
}

}  // namespace
}  // namespace rb

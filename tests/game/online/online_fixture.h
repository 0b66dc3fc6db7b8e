// Devices of one machine playing online: each device is a World over the real content with its own
// network client, talking to a real ringbound-rooms on loopback. Devices are stepped in turn on a
// 30 fps clock; the sockets are real, so waits for the server are bounded in real seconds while
// game time runs as fast as the worlds step.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/match/ai_control.h"
#include "game/match/hero_control.h"
#include "game/match/player_control.h"
#include "game/match/scr_amm.h"
#include "game/net/connect_and_join_random.h"
#include "game/net/connect_lobby.h"
#include "platform/app/runner/device.h"
#include "platform/net/network.h"
#include "platform/net/online/online_session.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_service.h"
#include "process.h"

namespace rb::online_test {

constexpr float kDt = 1.0f / 30;

// One phone: lobby, match, the objects it shows.
struct Phone {
  std::unique_ptr<World> world;
  std::string nick;

  Phone(const std::string& name_server, std::string nick_name, uint64_t seed) : nick(std::move(nick_name)) {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = seed;
    o.name = nick;
    world = std::make_unique<World>(o);
    World::Scope s(*world);
    // Android: Play goes to the match at once, without the page's ad in between.
    Device::of(*world).set_platform(Platform::android);
    Device::of(*world).set_internet(true);
    net().attach_session(net::make_online_session(net(), net::OnlineOptions{name_server, nullptr}));
    world->store().set_string("name", nick);
    world->store().set_string("server", "eu");
  }
  // A failing test shows what this device warned about, and what it heard from the room service.
  void dump_log() const {
    for (const LogLine& l : world->log().lines())
      if (l.level != LogLevel::info || l.text.rfind("rooms: ", 0) == 0) std::cerr << "[" << nick << "] " << log_level_name(l.level) << ": " << l.text << "\n";
  }

  net::Network& net() const { return net::Network::of(*world); }
  std::string scene() const { return world->scene_name(); }
  bool logged(const std::string& line) const { return world->log().contains(line); }

  // Runs `fn` with this device as the current world.
  template <class F>
  auto in(F&& fn) {
    World::Scope s(*world);
    return fn();
  }

  void open_lobby() { in([&] { world->load_scene("room_name"); }); }
  // The lobby's Play (on Android it loads the match at once, through the service).
  void play() {
    in([&] {
      if (Connect_Lobby* lobby = Connect_Lobby::In()) lobby->Btn_Play();
    });
  }

  // This device's own avatar, or null.
  Player_Control* avatar() const {
    for (GameObject* o : world->find_all_with_tag("Player"))
      if (auto* pc = o->get_component<Player_Control>(); pc && !o->destroy_pending() && pc->is_local()) return pc;
    return nullptr;
  }
  // Every avatar this device shows (its own and the copies), by the name it shows.
  std::vector<std::string> avatar_names() const {
    std::vector<std::string> out;
    for (GameObject* o : world->find_all_with_tag("Player"))
      if (auto* pc = o->get_component<Player_Control>(); pc && !o->destroy_pending()) out.push_back(pc->player_name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The copy of another device's avatar, by its owner's nick name.
  Player_Control* avatar_of(const std::string& name) const {
    for (GameObject* o : world->find_all_with_tag("Player"))
      if (auto* pc = o->get_component<Player_Control>(); pc && !o->destroy_pending() && pc->player_name == name) return pc;
    return nullptr;
  }
  std::vector<AI_Control*> bots() const {
    std::vector<AI_Control*> out;
    for (GameObject* o : world->find_all_with_tag("Player"))
      if (auto* b = o->get_component<AI_Control>(); b && !o->destroy_pending()) out.push_back(b);
    return out;
  }
  AI_Control* bot(int view_id) const {
    net::NetworkView* v = net().find_view(view_id);
    return v && !v->game_object().destroy_pending() ? v->game_object().get_component<AI_Control>() : nullptr;
  }
  int local_id() const {
    const net::Player* p = net().local_player();
    return p ? p->id : 0;
  }
  // A still bullet from `shooter` (this device's object or copy) sitting on `target`: it hits on
  // the next physics step, as a gun hero's bullet would.
  void bullet(GameObject* shooter, GameObject& target, float atk) {
    in([&] {
      GameObject* b = world->instantiate("Amm/Basic", target.transform().position(), Quat(1, 0, 0, 0));
      auto* amm = b->get_component<ScrAmm>();
      amm->player_ref = shooter;
      amm->atk = atk;
      amm->hp = 1000;
    });
  }
};

// A network client without the game: it only takes a seat in a room, joining a random one and
// creating one when none has room, as the match does.
class SeatTaker : public Component, public net::NetCallbacks {
 public:
  RB_NO_DECLARATIONS(SeatTaker)
  void on_joined_lobby() override { net::Network::of(world()).join_random_room(); }
  void on_join_random_failed(int, const std::string&) override {
    net::Network::of(world()).create_room("", net::RoomOptions{});
  }
};

struct Seat {
  std::unique_ptr<World> world;
  explicit Seat(const std::string& name_server, const std::string& nick) {
    WorldOptions o;
    o.content = Content::default_content();
    o.name = nick;
    world = std::make_unique<World>(o);
    World::Scope s(*world);
    world->create_object("Seat")->add_component<SeatTaker>();
    net().attach_session(net::make_online_session(net(), net::OnlineOptions{name_server, nullptr}));
    net().set_nick_name(nick);
  }
  net::Network& net() const { return net::Network::of(*world); }
};

// The master client of a room, as `p` sees it.
inline int master_of(const Phone& p) {
  const net::Player* m = p.net().master_client();
  return m ? m->id : 0;
}

struct OnlineGame : ::testing::Test {
  ringbound::test::RoomsServer server;
  std::vector<std::unique_ptr<Phone>> phones;
  std::vector<std::unique_ptr<Seat>> seats;

  static void SetUpTestSuite() {
    register_render_types();
    register_ui_types();
  }
  // Game time here runs several times faster than real time (the grace periods are 20 seconds of
  // play), so a device sends its streams several times as often per real second as on a phone:
  // the server's per-connection message budget is raised to match. Its default is checked at the
  // real pace by the black-box test. For the same reason the server delivers at once instead of
  // on its 33 ms tick: a tick is a fraction of a real frame, but several frames of this fast game.
  // The server's own kick grace is counted in real seconds, which this game outruns, so here it
  // is off and the game's 20 seconds of play decide; the server's grace is checked by the room
  // service's own tests.
  void SetUp() override {
    ASSERT_TRUE(server.start(
        R"({"rate_per_second": 5000, "rate_burst": 10000, "tick_ms": 0, "rules": {"kick_grace": 0}})"));
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& p : phones) p->dump_log();
  }

  std::string name_server;  // where the devices start; empty: `server`'s name server
  Phone& phone(const std::string& nick, uint64_t seed = 0) {
    phones.push_back(std::make_unique<Phone>(name_server.empty() ? server.url("/") : name_server, nick,
                                             seed ? seed : phones.size() + 11));
    return *phones.back();
  }
  Seat& seat(const std::string& nick) {
    seats.push_back(std::make_unique<Seat>(server.url("/"), nick));
    return *seats.back();
  }

  // One frame of every device.
  void frame() {
    for (auto& p : phones) p->world->step(kDt);
    for (auto& s : seats) s->world->step(kDt);
  }
  // Steps every device until `done` holds, or `timeout` real seconds pass.
  bool until(const std::function<bool()>& done, double timeout = 8) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    while (std::chrono::steady_clock::now() < end) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
  // Steps every device through `seconds` of game time (with a breath for the sockets).
  void play_for(float seconds) {
    for (int i = 0; i < int(seconds / kDt + 0.5f); ++i) {
      frame();
      if (i % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // From the lobby to the match, with the device's avatar in the arena.
  void to_match(Phone& p) {
    p.open_lobby();
    ASSERT_TRUE(until([&] { return p.net().in_lobby(); })) << p.nick << ": " << p.net().state_name();
    p.play();
    ASSERT_TRUE(until([&] { return p.scene() == "room_game"; })) << p.nick;
    ASSERT_TRUE(until([&] { return p.avatar() != nullptr; })) << p.nick << ": " << p.net().state_name();
    // The bots fight for real: the tests' avatars outlast them, and a test's own kill is a bullet
    // of kKill.
    p.avatar()->player_hp = kTough;
  }
  // Alice and Bob in one match, each seeing the other's avatar.
  void meet(Phone& a, Phone& b) {
    to_match(a);
    to_match(b);
    ASSERT_TRUE(until([&] { return a.avatar_of(b.nick) && b.avatar_of(a.nick); }));
  }
  // `a` takes the master client role, and `b` sees it and the bots it runs.
  void make_master_with_bots(Phone& a, Phone& b) {
    a.in([&] { a.net().set_master_client(a.local_id()); });
    ASSERT_TRUE(until([&] { return master_of(b) == a.local_id() && !b.bots().empty(); }, 10));
  }
  static constexpr float kTough = 50000;
  static constexpr float kKill = 100000;
  // Connects a seat; it takes a place in a random room (or a new one).
  void sit(Seat& s) {
    World::Scope scope(*s.world);
    s.net().connect(net::region_code_for("eu"), kVersion);
    ASSERT_TRUE(until([&] { return s.net().in_room(); })) << s.net().state_name();
  }
  // The network version of the game's settings asset: only equal versions meet.
  static constexpr const char* kVersion = "1.1";
};

}  // namespace rb::online_test

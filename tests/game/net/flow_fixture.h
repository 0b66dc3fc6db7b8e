// One device on the real content, from its first scene, on a hand-driven 30 fps clock.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <utility>
#include <string>

#include "game/account/gold_economy.h"
#include "game/net/connect_and_join_random.h"
#include "game/net/connect_lobby.h"
#include "game/ui/ui_hero.h"
#include "platform/ads/advertisement.h"
#include "platform/ads/page_bridge.h"
#include "platform/app/runner/device.h"
#include "platform/net/network.h"
#include "platform/render/system/render_components.h"
#include "platform/ui/ui_service.h"

namespace rb::testing {

constexpr float kDt = 1.0f / 30;

// Runs a piece of test code inside the next frame's updates, where a real click lands (a scene
// load asked for there happens at the end of the frame, not under the caller's feet).
class FrameHook : public Component {
 public:
  RB_NO_DECLARATIONS(FrameHook)
  std::function<void()> fn;
  void update() override {
    if (auto f = std::exchange(fn, nullptr)) f();
  }
};

struct Flow : ::testing::Test {
  World w{[] {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = 7;
    o.name = "device";
    return o;
  }()};
  World::Scope scope{w};

  void SetUp() override {
    register_render_types();
    register_ui_types();
    device().set_platform(Platform::desktop);
    device().set_internet(true);
  }

  // A failing case shows what the device logged.
  void TearDown() override {
    if (!HasFailure()) return;
    for (const LogLine& l : w.log().lines())
      if (l.level != LogLevel::info) std::cerr << log_level_name(l.level) << ": " << l.text << "\n";
  }

  Device& device() { return Device::of(w); }
  net::Network& net() { return net::Network::of(w); }
  ads::Advertisement& ads() { return ads::Advertisement::of(w); }
  void run(float seconds) { w.run(seconds, kDt); }
  void in_frame(std::function<void()> fn) {
    GameObject* o = w.create_object("FrameHook");
    o->add_component<FrameHook>()->fn = std::move(fn);
    Ref<GameObject> hook(o);
    w.step(kDt);
    if (hook) w.destroy(hook.get());  // a scene load in that frame took it already
  }
  // A click through the UI's hit test, inside a frame; "" or why it did not click.
  std::string click(const char* path) {
    std::string err = "no active object at " + std::string(path);
    in_frame([&] {
      if (GameObject* b = w.find(path)) {
        err.clear();
        if (!UiService::of(w).click(*b, err) && err.empty()) err = "not clicked";
      }
    });
    return err;
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) w.step(kDt);
  }

  // App start: the loading scene, 3 seconds, the start scene, the lobby.
  Connect_Lobby& to_lobby() {
    EXPECT_TRUE(w.load_scene("loading"));
    run(3.0f);
    frames(3);
    EXPECT_EQ(w.scene_name(), "room_name");
    Connect_Lobby* lobby = Connect_Lobby::In();
    EXPECT_NE(lobby, nullptr);
    return *lobby;
  }
  // Play on Android: the match at once.
  ConnectAndJoinRandom& to_match() {
    to_lobby();
    device().set_platform(Platform::android);
    Connect_Lobby::In()->Btn_Play();
    frames(2);
    device().set_platform(Platform::desktop);
    EXPECT_EQ(w.scene_name(), "room_game");
    // The match setup holds incoming messages (the room's notifications among them) for its
    // first second.
    run(1.2f);
    ConnectAndJoinRandom* room = ConnectAndJoinRandom::In();
    EXPECT_NE(room, nullptr);
    return *room;
  }
  GameObject* local_avatar() {
    for (GameObject* o : w.find_all_with_tag("Player"))
      if (auto* v = o->get_component<net::NetworkView>())
        if (v->resource_path() == "Player" && v->is_mine()) return o;
    return nullptr;
  }
  int networked_objects() {
    int n = 0;
    for (GameObject* o : w.objects())
      if (o && !o->destroy_pending() && o->get_component<net::NetworkView>() &&
          !o->get_component<net::NetworkView>()->resource_path().empty())
        ++n;
    return n;
  }
};

}  // namespace rb::testing

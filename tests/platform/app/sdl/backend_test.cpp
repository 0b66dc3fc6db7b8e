// The app backends' plain parts: key names, platform names, address filtering, the headless
// backend's event queue and reachability override. The SDL window itself is exercised by the
// windowed render smoke test.
#include <gtest/gtest.h>

#include <SDL2/SDL_keycode.h>

#include "platform/app/sdl/headless_backend.h"
#include "platform/app/sdl/key_names.h"

using namespace rb::app;

TEST(KeyNames, SymbolicNamesGameContentUses) {
  // Digits of the top row and of the keypad have different names, the back key shares "Escape"
  // with the escape key, and a key without a name gives an empty string.
  const std::pair<int, const char*> cases[] = {
      {SDLK_q, "Q"},          {SDLK_a, "A"},          {SDLK_z, "Z"},           {SDLK_1, "Alpha1"},
      {SDLK_0, "Alpha0"},     {SDLK_KP_0, "Keypad0"}, {SDLK_KP_7, "Keypad7"},  {SDLK_ESCAPE, "Escape"},
      {SDLK_AC_BACK, "Escape"}, {SDLK_SPACE, "Space"}, {SDLK_LEFT, "LeftArrow"}, {SDLK_LSHIFT, "LeftShift"},
      {SDLK_F12, "F12"},      {SDLK_RETURN, "Return"}, {SDLK_BACKQUOTE, "BackQuote"}, {SDLK_CAPSLOCK, ""},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(key_name(code), name) << code;
}

TEST(Platforms, NamesRoundTripAndUnknownIsRefused) {
  for (Platform p : {Platform::android, Platform::ios, Platform::web, Platform::desktop}) {
    // Declared inside the loop so that no round starts from the previous round's answer.
    Platform back = Platform::desktop;
    EXPECT_TRUE(parse_platform(platform_name(p), back));
    EXPECT_EQ(back, p);
  }
  Platform x = Platform::ios;
  // Spelling must match platform_name() exactly, so the capital letter is enough for a refusal.
  // The output keeps its earlier value, which callers can use as their default.
  EXPECT_FALSE(parse_platform("Android", x));
  EXPECT_FALSE(parse_platform("", x));
  EXPECT_EQ(x, Platform::ios) << "left unchanged";
}

TEST(OpenUrl, OnlyPlainWebAddressesGoToTheBrowser) {
  // An address needs an http or https scheme with something after it. A space, quote or line break
  // spoils it even after a valid start, while `?`, `&` and `=` are accepted.
  const std::pair<const char*, bool> cases[] = {
      {"https://play.google.com/store/apps/details?id=com.example", true},
      {"http://example.com/a?b=c&d=e", true},
      {"https://", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://example.com/a b", false},
      {"https://example.com/\";rm -rf ~", false},
      {"https://example.com/\nsecond", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(is_openable_url(url), ok) << url;
  HeadlessBackend b;
  // The return value is false for good and bad addresses alike here. The recorded list tells them
  // apart: the accepted address is kept, and the refused one leaves the count at 1.
  EXPECT_FALSE(b.open_url("https://example.com")) << "headless never opens a browser";
  EXPECT_EQ(b.opened_urls().size(), 1u);
  EXPECT_FALSE(b.open_url("file:///x"));
  EXPECT_EQ(b.opened_urls().size(), 1u);
}

TEST(HeadlessBackend, DeliversPushedEventsOnceAndTracksSizeAndQuit) {
  HeadlessBackend b;
  ASSERT_TRUE(b.open({.width = 800, .height = 450}));
  EXPECT_EQ(b.drawable_size(), glm::ivec2(800, 450));
  EXPECT_STREQ(b.renderer().name(), "null");
  b.push_event({.type = InputEvent::Type::key_down, .key = "Alpha1"});
  // Besides being delivered, this event updates the backend's own size, and the next one its quit
  // flag. Both are read after poll_events() has handed the events out.
  b.push_event({.type = InputEvent::Type::resize, .size = {1024, 768}});
  b.push_event({.type = InputEvent::Type::quit});
  std::vector<InputEvent> ev;
  b.poll_events(ev);
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].key, "Alpha1");
  EXPECT_EQ(b.drawable_size(), glm::ivec2(1024, 768));
  EXPECT_TRUE(b.quit_requested());
  // Emptied first, so that whatever the vector holds after the second poll could only have come
  // from the queue.
  ev.clear();
  b.poll_events(ev);
  EXPECT_TRUE(ev.empty());
}

TEST(HeadlessBackend, FrameRateVsyncAndReachabilityOverride) {
  HeadlessBackend b;
  b.set_vsync(true);
  b.set_target_frame_rate(30);
  // Vsync and the target rate are independent settings: turning vsync off must leave the 30 in
  // place.
  b.set_vsync(false);
  EXPECT_FALSE(b.vsync());
  EXPECT_EQ(b.target_frame_rate(), 30);
  // 0 forces offline, 1 forces online, and -1 drops the override so that the machine's own network
  // state counts again.
  b.set_internet_override(0);
  EXPECT_FALSE(b.internet_reachable());
  b.set_internet_override(1);
  EXPECT_TRUE(b.internet_reachable());
  b.set_internet_override(-1);
  // The expected value is worked out at run time, so the test holds on machines with and without a
  // network.
  EXPECT_EQ(b.internet_reachable(), has_default_route());
  b.set_platform(Platform::android);
  EXPECT_TRUE(b.touch_platform());
  EXPECT_GE(b.pace(), 0.0) << "headless pacing never sleeps and never goes backwards";
}

#include "platform/app/sdl/world_link.h"
#include "platform/ui/ui_service.h"

TEST(WorldLink, ClicksByPathTypingAndTextEntryRequests) {
  rb::World w;
  rb::World::Scope scope(w);
  HeadlessBackend b;
  ASSERT_TRUE(b.open({.width = 1280, .height = 720}));
  connect_world(w, b);
  rb::GameObject* canvas = w.create_object("Canvas");
  canvas->add_component<rb::Canvas>();
  canvas->add_component<rb::RectTransform>();
  rb::GameObject* field = w.create_object("inputName", &canvas->transform());
  field->add_component<rb::RectTransform>()->size_delta = {300, 60};
  auto* f = field->add_component<rb::InputField>();
  std::string err;
  ASSERT_TRUE(click(w, "Canvas/inputName", err)) << err;
  EXPECT_TRUE(b.text_input_active()) << "focus asks the backend for text entry";
  forward_to_ui(w, {.type = InputEvent::Type::text, .text = "gust"});
  forward_to_ui(w, {.type = InputEvent::Type::key_down, .key = "A"});  // keys are the Input's
  w.step(1.0f / 30);  // the field takes what was typed at the frame's start, in order with the keys
  EXPECT_EQ(f->text, "gust");
  EXPECT_FALSE(click(w, "Canvas/nothing", err));
  EXPECT_NE(err.find("Canvas/nothing"), std::string::npos);
  EXPECT_FALSE(screenshot(w, "/tmp/x.png", err));
  EXPECT_NE(err.find("headless"), std::string::npos);
}

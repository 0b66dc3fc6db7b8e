// Named buttons bound to keys and to mouse buttons, however the press arrives.
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/content.h"
#include "platform/core/input.h"

namespace rb {
namespace {

ProjectSettings fire_settings() {
  ProjectSettings p;
  p.buttons.push_back(ButtonDef{"Fire1", {"Space", "Mouse0", "J"}});
  p.buttons.push_back(ButtonDef{"Fire2", {"Mouse1"}});
  return p;
}

TEST(Input, ButtonsBoundToMouseButtonsAreHeldWentDownAndLetGo) {
  // The same button pressed by the window's mouse events and by name (the automation's "key").
  struct Case {
    const char* what;
    const char* button;
    int mouse;
    std::function<void(Input&, bool)> press;
  } cases[] = {
      {"left mouse event", "Fire1", 0, [](Input& in, bool d) { in.set_mouse_button(0, d); }},
      {"Mouse0 by name", "Fire1", 0, [](Input& in, bool d) { in.set_key("Mouse0", d); }},
      {"right mouse event", "Fire2", 1, [](Input& in, bool d) { in.set_mouse_button(1, d); }},
      {"Mouse1 by name", "Fire2", 1, [](Input& in, bool d) { in.set_key("Mouse1", d); }},
  };
  const ProjectSettings p = fire_settings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in;
    in.configure(p);
    EXPECT_FALSE(in.get_button(c.button));
    c.press(in, true);
    EXPECT_TRUE(in.get_button(c.button));
    EXPECT_TRUE(in.get_button_down(c.button));
    EXPECT_TRUE(in.get_mouse_button(c.mouse));
    EXPECT_TRUE(in.get_mouse_button_down(c.mouse));
    EXPECT_TRUE(in.get_key(c.mouse == 0 ? "Mouse0" : "Mouse1"));
    in.end_frame();
    EXPECT_TRUE(in.get_button(c.button)) << "held across frames";
    EXPECT_FALSE(in.get_button_down(c.button));
    c.press(in, false);
    EXPECT_FALSE(in.get_button(c.button));
    EXPECT_FALSE(in.get_mouse_button(c.mouse));
    EXPECT_TRUE(in.get_key_up(c.mouse == 0 ? "Mouse0" : "Mouse1"));
    in.end_frame();
    EXPECT_FALSE(in.get_key_up(c.mouse == 0 ? "Mouse0" : "Mouse1"));
  }
}

TEST(Input, AButtonStaysHeldWhileAnyOfItsBindingsIs) {
  const ProjectSettings p = fire_settings();
  Input in;
  in.configure(p);
  in.set_key("Space", true);
  in.set_mouse_button(0, true);
  in.set_key("Space", false);
  EXPECT_TRUE(in.get_button("Fire1"));
  in.set_mouse_button(0, false);
  EXPECT_FALSE(in.get_button("Fire1"));
  in.set_mouse_button(2, true);  // a button it is not bound to
  EXPECT_FALSE(in.get_button("Fire1"));
}

}  // namespace
}  // namespace rb

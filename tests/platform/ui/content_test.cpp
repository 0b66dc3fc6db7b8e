// The render and UI components as content declares them: a scene file with a camera, a sprite and
// a canvas whose widgets call scene methods by name.
#include <gtest/gtest.h>

#include "platform/core/world.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"

using namespace rb;

namespace {

// Counts the calls that arrive from widgets in the scene file. A widget can reach a method only by
// the name given to it in declare, so those strings must match the ones in the content.
class MenuProbe : public Component {
 public:
  int plays = 0, servers = 0;
  static void declare(Declare<MenuProbe>& d) {
    d.method("Btn_Play", &MenuProbe::Btn_Play).method("setServer", &MenuProbe::setServer);
  }
  void Btn_Play() { ++plays; }
  void setServer() { ++servers; }
};
RB_COMPONENT(MenuProbe)

TEST(UiContent, ASceneFileBuildsWidgetsThatCallSceneMethods) {
  // The types are registered before the scene is loaded, since the file refers to its render and
  // UI components by name.
  register_render_types();
  register_ui_types();
  WorldOptions o;
  o.content = std::make_shared<Content>(UI_TEST_CONTENT_DIR);
  World w(o);
  World::Scope scope(w);
  RenderService::of(w).set_headless_stats(true);
  UiService& ui = UiService::of(w);
  ASSERT_TRUE(w.load_scene("menu"));
  w.step(1.0f / 30);
  // A scene can load and still log errors, so the log is checked apart from the result of
  // load_scene.
  for (const auto& l : w.log().lines()) EXPECT_NE(l.level, LogLevel::error) << l.text;

  auto* probe = w.find("Menu")->get_component<MenuProbe>();
  std::string err;
  ASSERT_TRUE(ui.click(*w.find("Canvas/Play"), err)) << err;
  EXPECT_EQ(probe->plays, 1);

  auto* dd = w.find("Canvas/Region")->get_component<Dropdown>();
  EXPECT_EQ(dd->caption_text, "eu");
  // Selecting index 2 from code both updates the caption and calls setServer on the probe, with no
  // pointer input involved.
  dd->select(2);
  EXPECT_EQ(probe->servers, 1);
  EXPECT_EQ(dd->caption_text, "asie");

  EXPECT_FLOAT_EQ(w.find("Canvas/Health")->get_component<Slider>()->normalized(), 0.4f);
  EXPECT_EQ(w.find("Logo")->get_component<SpriteRenderer>()->sprite, "logo");
  EXPECT_EQ(RenderService::of(w).main_camera(), w.find("Main Camera")->get_component<Camera>());
  EXPECT_EQ(w.find("Canvas/Move")->get_component<Joystick>()->radius, 80);
  EXPECT_LE(RenderService::of(w).last_stats().draw_calls, 6);
}

}  // namespace

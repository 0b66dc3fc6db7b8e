#include <gtest/gtest.h>

#include "game/render/loading_bar.h"
#include "platform/app/runner/device.h"
#include "platform/ui/ui_components.h"

using namespace rb;

// The loading scene fixes the frame rate on its first frame and fills its bar over the wait.
TEST(LoadingScene, FixesTheFrameRateAndFillsItsBarOverTheWait) {
  World w;
  Device& d = Device::of(w);
  d.set_vsync(true);
  ASSERT_TRUE(w.load_scene("loading"));
  w.step(1 / 30.f);
  EXPECT_FALSE(d.vsync());
  EXPECT_EQ(d.target_frame_rate(), 30);
  Image* fill = w.find("Canvas/BarBack/BarFill")->get_component<Image>();
  w.run(1.5f, 1 / 30.f);
  EXPECT_NEAR(fill->fill_amount, 0.5f, 0.05f);
  w.run(1.6f, 1 / 30.f);
  EXPECT_TRUE(w.log().contains("Scene: room_start")) << "and the start scene passes on to the lobby";
}

// The dice board in a real window under a private Xvfb, through Mesa's GLES 3: the board after a
// roll with the dice lying on it, then the result panel with the three on-screen dice filmed into
// their render textures. Checked by region (colours that only that part of the picture has), not
// against a golden image; both frames are saved beside the test binary for a human to look at.
#include <gtest/gtest.h>

#include "tests/game/dice/dice_board_fixture.h"
#include "tests/platform/render/xvfb_window.h"

namespace rb::test {
namespace {

constexpr int W = 960, H = 540;

struct Region {
  int x0, y0, x1, y1;  // image pixels, y down
};

// Share of the region's pixels that pass `pred`.
template <class Pred>
float share(const render::Image& img, Region r, Pred pred) {
  int n = 0, all = 0;
  for (int y = r.y0; y < r.y1; ++y)
    for (int x = r.x0; x < r.x1; ++x, ++all) {
      const auto p = img.at(x, y);
      n += pred(int(p.r), int(p.g), int(p.b));
    }
  return all ? float(n) / float(all) : 0.0f;
}
bool white(int r, int g, int b) { return r > 215 && g > 215 && b > 215; }
bool felt_green(int r, int g, int b) { return g > 120 && g > r + 40 && g > b + 20; }
bool wood(int r, int g, int b) { return r > 70 && r > g + 20 && g > b + 10; }
bool gold(int r, int g, int b) { return r > 200 && g > 160 && b < 140; }
bool ink(int r, int g, int b) { return r < 60 && g < 60 && b < 80; }
bool pip(int r, int g, int b) { return ink(r, g, b) || (r > 180 && g < 110 && b < 110); }  // dark, or face 1's red

// The screen rectangle of a UI object as image pixels.
Region region_of(GameObject& o) {
  const render::Rect r = UiService::of(o.world()).screen_rect(o);
  return {int(r.x), H - int(r.y + r.h), int(r.x + r.w), H - int(r.y)};
}

class DiceBoardWindow : public WindowSuite<W, H> {
 protected:
  static render::Image shot(RenderService& rs, const std::string& path) {
    std::string err;
    EXPECT_TRUE(rs.screenshot(path, err)) << err;
    render::Image img;
    EXPECT_TRUE(render::load_png(path, img, &err)) << err;
    return img;
  }
};

TEST_F(DiceBoardWindow, TheBoardWithItsDiceAndTheOnScreenDice) {
  World w(DiceBoard::options(7));
  World::Scope scope(w);
  RenderService& rs = RenderService::of(w);
  rs.attach(&backend->renderer(), [] { return glm::ivec2(W, H); });
  UiService::of(w);
  ASSERT_TRUE(w.load_scene("dice_board"));
  auto step = [&](float seconds) {
    for (int i = 0; i < int(seconds / kDt + 0.5f); ++i) {
      w.step(kDt);
      backend->present();
    }
  };
  step(3.2f);
  Control_Game& game = *Control_Game::In();
  ASSERT_EQ(game.status, dice_state::roll);
  game.Roll();
  step(2.0f);  // landed, not yet counted as settled
  ASSERT_EQ(w.find_all_with_tag("Dice").size(), 3u);

  const render::Image board = shot(rs, "dice_board_thrown.png");
  ASSERT_EQ(board.width, W);
  // The dice lie round the middle of the board, where the main camera's ray met it.
  Camera* cam = Camera::main();
  ASSERT_TRUE(cam);
  float dice_white = 0;
  for (GameObject* d : w.find_all_with_tag("Dice")) {
    const Vec3 s = cam->world_to_screen_point(d->transform().position());
    const int x = int(s.x), y = H - int(s.y);
    const float wh = share(board, {x - 12, y - 12, x + 12, y + 12}, white);
    EXPECT_GT(wh + share(board, {x - 12, y - 12, x + 12, y + 12}, pip), 0.3f) << "a die (white with pips) at " << x << "," << y;
    dice_white += wh;
  }
  EXPECT_GT(dice_white, 0.5f);
  EXPECT_GT(share(board, {W / 2 - 150, H / 2 - 40, W / 2 + 150, H / 2 + 60}, felt_green), 0.2f) << "the felt";
  // The frame's strip outside the squares of the left edge.
  const Vec3 outer = cam->world_to_screen_point({-6.0f, 0, 0}), inner = cam->world_to_screen_point({-5.6f, 0, 0});
  const int fy = H - int(outer.y);
  EXPECT_GT(share(board, {int(outer.x) + 1, fy - 3, int(inner.x), fy + 3}, wood), 0.5f) << "the wooden frame on the left";
  EXPECT_GT(share(board, region_of(*w.find("Canvas/Status/Label")), white), 0.01f) << "the state in Thai";
  EXPECT_GT(share(board, region_of(*w.find("Canvas/Status/English")), gold), 0.02f) << "and in English";
  EXPECT_LE(rs.last_stats().draw_calls, 16);

  step(4.5f);
  ASSERT_EQ(game.status, dice_state::show);
  const render::Image result = shot(rs, "dice_board_result.png");
  for (const Ref<GameObject>* d : {&game.ui_dice1, &game.ui_dice2, &game.ui_dice3}) {
    const Region r = region_of(**d);
    EXPECT_GT(share(result, r, white), 0.4f) << (*d)->name << ": the display die fills its picture";
    EXPECT_GT(share(result, r, pip), 0.02f) << (*d)->name << ": with its pips";
  }
}

}  // namespace
}  // namespace rb::test

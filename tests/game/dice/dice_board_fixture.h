// The dice board scene from the real content folder, headless, on a hand-driven clock.
#pragma once

#include <gtest/gtest.h>

#include "game/dice/control_game.h"
#include "game/dice/map_control.h"
#include "game/dice/scr_dice.h"
#include "game/dice/ui_image_dice.h"
#include "platform/physics3d/physics3d.h"
#include "platform/render/system/render_service.h"
#include "platform/ui/ui_service.h"

namespace rb::test {

inline constexpr float kDt = 1.0f / 30;

struct DiceBoard {
  World w;
  World::Scope scope{w};

  explicit DiceBoard(uint64_t seed = 7) : w(options(seed)) {
    UiService::of(w);  // the widget classes, before content names them
    RenderService::of(w);
    EXPECT_TRUE(w.load_scene("dice_board")) << log_text();
    step();  // the first frame: every component starts
  }
  static WorldOptions options(uint64_t seed) {
    WorldOptions o;
    o.content = Content::default_content();
    o.seed = seed;
    return o;
  }
  std::string log_text() {
    std::string all;
    for (auto& l : w.log().lines()) all += l.text + "\n";
    return all;
  }
  size_t warnings() {
    size_t n = 0;
    for (auto& l : w.log().lines()) n += l.level == LogLevel::warning;
    return n;
  }
  // Log lines that contain `part`.
  size_t logged(const std::string& part) {
    size_t n = 0;
    for (auto& l : w.log().lines()) n += l.text.find(part) != std::string::npos;
    return n;
  }
  Control_Game& game() { return *Control_Game::In(); }
  Map_Control& map() { return *Map_Control::In(); }
  UIImageDice& ui_die(int i) {
    const Ref<GameObject>& o = i == 0 ? game().ui_dice1 : i == 1 ? game().ui_dice2 : game().ui_dice3;
    return *o->get_component<UIImageDice>();
  }
  std::vector<GameObject*> dice() const { return w.find_all_with_tag("Dice"); }

  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) w.step(kDt);
  }
  void run(float seconds) { step(int(seconds / kDt + 0.5f)); }
  // Steps until the state is `s` (at most `limit` seconds); the seconds it took.
  float run_until(const std::string& s, float limit = 30) {
    float t = 0;
    while (game().status != s && t < limit) {
      step();
      t += kDt;
    }
    return t;
  }
  // From the start of the scene to three settled dice shown on screen.
  void roll_and_settle() {
    run_until(dice_state::roll);
    game().Roll();
    run_until(dice_state::show);
  }
};

}  // namespace rb::test

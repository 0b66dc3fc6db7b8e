#include "game/dice/dice_status_label.h"

#include "game/dice/control_game.h"
#include "game/dice/map_control.h"

namespace rb {

const char* DiceStatusLabel::english_of(const std::string& s) {
  if (s == dice_state::start) return "Get ready";
  if (s == dice_state::roll) return "Roll the dice!";
  if (s == dice_state::thrown) return "Rolling...";
  if (s == dice_state::show) return "Tap a die to change it";
  if (s == dice_state::walk) return "Moving";
  return "";
}

void DiceStatusLabel::update() {
  const Control_Game* game = Control_Game::In();
  if (!game) return;
  if (label) label->text = game->status;
  if (english) english->text = english_of(game->status);
  if (square) {
    const Map_Control* map = Map_Control::In();
    const int n = map ? int(map->home.size()) : 0;
    const std::string at = std::to_string(n > 0 ? game->Num_Home + 1 : 0);
    square->text = "ช่อง " + at + " / " + std::to_string(n) + "  ·  Square " + at + " of " + std::to_string(n);
  }
}

RB_COMPONENT(DiceStatusLabel)

}  // namespace rb

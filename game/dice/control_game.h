// The dice board's turn: a state machine whose states are the Thai text values below, driven by a
// status tick every second (get_Status, a delayed call by name) and by each frame.
//
//   เริ่มเกม  --tick finds time at 0-->  ทอยเต๋า  --Roll-->  ทอยแล้ว  --tick: three settled dice-->
//   แสดงผล  --3 s of correction over-->  เดิน  --no squares left to walk-->  เริ่มเกม
//
// The roll prompt first shows at the third tick (3 s after the first frame) and, after a walk, at
// the next tick. A roll that makes fewer than three dice (the camera's ray found no collider for
// some of them) takes back the dice it made, logs a warning and shows the roll prompt again:
// waiting for three dice that will never exist would leave the board stuck for good.
//
// Content the turn cannot work with -- a board without squares, a Num_Home outside the track, no
// playing piece -- is reported once in the log and the game goes on without it.
#pragma once

#include <string>

#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace rb {

namespace dice_state {
inline constexpr const char* start = "เริ่มเกม";   // waiting before the roll prompt
inline constexpr const char* roll = "ทอยเต๋า";     // roll prompt shown
inline constexpr const char* thrown = "ทอยแล้ว";   // dice in the air, waiting for three settled
inline constexpr const char* show = "แสดงผล";      // results shown, 3 s to correct them
inline constexpr const char* walk = "เดิน";        // the piece walks
}  // namespace dice_state

class Control_Game : public Component {
 public:
  static constexpr float kCorrectSeconds = 3.0f;
  static constexpr float kPieceSpeed = 10.0f;  // units per second
  static constexpr float kOnSquare = 0.1f;     // units: the piece stands on a square within this
  static constexpr float kDropHeight = 10.0f;  // units above the ray's hit where a die is made

  Ref<GameObject> player;          // the playing piece
  int Num_Home = 0;                // square the piece is heading for
  std::string status;
  int time = 0;                    // status ticks before the first roll prompt
  int dice1 = 0, dice2 = 0, dice3 = 0;
  int dice_sun = 0;                // squares still to walk
  int last_walk = 0;               // length of the last walk (the result panel's "last" box)
  Ref<Text> txt_status;
  Ref<GameObject> panel_Roll;
  Ref<GameObject> panel_ShowDice;
  Ref<GameObject> ui_dice1, ui_dice2, ui_dice3;
  Ref<Slider> slider_time_dice;
  float time_dice_edit = 0;        // seconds of correction left

  static void declare(Declare<Control_Game>& d) {
    d.field("player", &Control_Game::player)
        .field("Num_Home", &Control_Game::Num_Home)
        .field("status", &Control_Game::status)
        .field("time", &Control_Game::time)
        .field("dice1", &Control_Game::dice1)
        .field("dice2", &Control_Game::dice2)
        .field("dice3", &Control_Game::dice3)
        .field("dice_sun", &Control_Game::dice_sun)
        .field("last_walk", &Control_Game::last_walk)
        .field("txt_status", &Control_Game::txt_status)
        .field("panel_Roll", &Control_Game::panel_Roll)
        .field("panel_ShowDice", &Control_Game::panel_ShowDice)
        .field("ui_dice1", &Control_Game::ui_dice1)
        .field("ui_dice2", &Control_Game::ui_dice2)
        .field("ui_dice3", &Control_Game::ui_dice3)
        .field("slider_time_dice", &Control_Game::slider_time_dice)
        .field("time_dice_edit", &Control_Game::time_dice_edit)
        .method("get_Status", &Control_Game::get_Status)
        .method("Roll", &Control_Game::Roll);
  }
  static Control_Game* In() { return current_singleton<Control_Game>(); }

  void start() override;
  void update() override;

  void get_Status();
  void Roll();

 private:
  // The squares of the board, and whether square Num_Home can be walked to (logs once if not).
  int square_count() const;
  Transform* target_square();
  void walk_without_piece();
  static void set_point(const Ref<GameObject>& ui_die, int point);
  static int point_of(const Ref<GameObject>& ui_die);

  bool said_no_squares_ = false, said_bad_home_ = false, said_no_player_ = false;
};

}  // namespace rb

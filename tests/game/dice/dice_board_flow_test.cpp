// The way to the dice board and back: the lobby's button, the board's back button.
#include "tests/game/net/flow_fixture.h"

#include "game/dice/control_game.h"

namespace rb::testing {

RB_COMPONENT(FrameHook)

namespace {

TEST_F(Flow, TheLobbysDiceButtonOpensTheBoardAndItsBackButtonReturns) {
  to_lobby();
  EXPECT_EQ(click("Canvas/Menu/BtnDice"), "");
  frames(2);
  ASSERT_EQ(w.scene_name(), "dice_board");
  ASSERT_NE(Control_Game::In(), nullptr);
  EXPECT_EQ(Control_Game::In()->status, dice_state::start);
  EXPECT_EQ(click("Canvas/BtnBack"), "");
  frames(2);
  EXPECT_EQ(w.scene_name(), "room_name");
  EXPECT_NE(Connect_Lobby::In(), nullptr);
}

}  // namespace
}  // namespace rb::testing

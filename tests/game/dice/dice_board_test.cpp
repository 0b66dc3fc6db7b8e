// The dice board's turn on the real scene, headless: the status tick, the faces, real Bullet
// dice thrown by Roll, the on-screen correction, the walk round the track, the display cameras,
// a roll that finds no board, and content the turn cannot work with.
#include "tests/game/dice/dice_board_fixture.h"

namespace rb::test {
namespace {

bool near(Vec3 a, Vec3 b, float eps = 1e-3f) { return glm::length(a - b) <= eps; }

TEST(DiceBoard, TheRollPromptComesAtTheThirdTickAndAfterAWalkAtTheNext) {
  DiceBoard b;
  EXPECT_EQ(b.game().status, dice_state::start);
  EXPECT_FALSE(b.game().panel_Roll->active_self());
  const float first = b.run_until(dice_state::roll);
  EXPECT_NEAR(first, 3.0f, 2 * kDt) << "ticks at 1 s and 2 s count time down; the third shows the prompt";
  EXPECT_TRUE(b.game().panel_Roll->active_self());

  // A finished walk (nothing left to walk) half a second after a tick goes back to the start
  // state ...
  b.run(0.5f);
  b.game().status = dice_state::walk;
  b.game().dice_sun = 0;
  b.step();
  ASSERT_EQ(b.game().status, dice_state::start);
  // ... and the prompt comes back at the very next tick, time having run out already.
  const float again = b.run_until(dice_state::roll);
  EXPECT_GT(again, 0.0f);
  EXPECT_LE(again, 1.0f + kDt);
}

TEST(DiceBoard, FacesFollowTheAxesTable) {
  struct Row {
    const char* what;
    Quat turn;
    int face;
  };
  auto about = [](float deg, Vec3 axis) { return glm::angleAxis(deg * kDeg2Rad, axis); };
  const Vec3 X(1, 0, 0), Z(0, 0, 1);
  const Row rows[] = {
      {"unturned: the die's up is up", Quat(1, 0, 0, 0), 4},
      {"forward turned up", about(-90, X), 1},
      {"forward turned down", about(90, X), 3},
      {"right turned up", about(90, Z), 5},
      {"right turned down", about(-90, Z), 2},
      {"upside down", about(180, X), 6},
      {"forward 40 degrees off vertical is tested before up", about(-50, X), 1},
      {"on a corner: every axis ~55 degrees off up", glm::rotation(glm::normalize(Vec3(1, 1, 1)), Vec3(0, 1, 0)), 0},
      {"on a corner, upside down", glm::rotation(glm::normalize(Vec3(-1, -1, 1)), Vec3(0, 1, 0)), 0},
      {"tipped 50 degrees: within the threshold of forward down", about(50, X), 3},
  };
  for (const Row& r : rows) EXPECT_EQ(face_up(r.turn), r.face) << r.what;

  DiceBoard b;
  const UIImageDice& d = b.ui_die(0);
  const std::pair<int, Vec3> dirs[] = {{1, {0, 0, 1}}, {3, {0, 0, -1}}, {5, {1, 0, 0}}, {2, {-1, 0, 0}},
                                       {4, {0, 1, 0}}, {6, {0, -1, 0}}, {0, {0, 0, 1}}, {7, {0, 0, 1}},
                                       {-1, {0, 0, 1}}};
  for (auto [face, dir] : dirs) EXPECT_TRUE(near(d.CalcSideUp(face), dir)) << "face " << face;
}

TEST(DiceBoard, RollThrowsThreeRealDiceThatSettleOnTheBoardAndReportTheirFaces) {
  for (uint64_t seed : {3u, 7u, 21u}) {
    DiceBoard b(seed);
    const size_t statics = Physics3D::of(b.w).body_count();
    b.run_until(dice_state::roll);
    b.game().Roll();
    EXPECT_EQ(b.game().status, dice_state::thrown);
    EXPECT_FALSE(b.game().panel_Roll->active_self());
    b.step();
    ASSERT_EQ(b.dice().size(), 3u);
    EXPECT_EQ(Physics3D::of(b.w).body_count(), statics + 3);
    EXPECT_GT(b.dice()[0]->transform().position().y, 5.0f) << "dropped from above the board";

    const float waited = b.run_until(dice_state::show);
    EXPECT_GE(waited, 5.0f - kDt) << "settled by time, 5 s after they were made";
    EXPECT_LE(waited, 6.0f + kDt) << "seen settled at the next tick";
    const std::vector<GameObject*> dice = b.dice();
    ASSERT_EQ(dice.size(), 3u);
    const int got[] = {b.game().dice1, b.game().dice2, b.game().dice3};
    for (int i = 0; i < 3; ++i) {
      const Vec3 at = dice[size_t(i)]->transform().position();
      EXPECT_NEAR(at.y, 0.5f, 0.05f) << "seed " << seed << ": die " << i << " lies flat on the board";
      EXPECT_LT(std::max(std::abs(at.x), std::abs(at.z)), 6.0f) << "seed " << seed << ": on the board";
      const int face = dice[size_t(i)]->get_component<Scr_Dice>()->point;
      EXPECT_GE(face, 1) << "seed " << seed;
      EXPECT_LE(face, 6) << "seed " << seed;
      EXPECT_EQ(face, face_up(dice[size_t(i)]->transform().rotation()));
      EXPECT_EQ(got[i], face) << "results in the order of the tag search";
      EXPECT_EQ(b.ui_die(i).point, face) << "the on-screen die shows it";
    }
    EXPECT_TRUE(b.game().panel_ShowDice->active_self());
    EXPECT_FLOAT_EQ(b.game().time_dice_edit, 3.0f);
    EXPECT_FLOAT_EQ(b.game().slider_time_dice->max_value, 3.0f);
    Text* label = b.game().panel_ShowDice->get_component_in_children<Text>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text, "0") << "the panel's first label reads the last walk, none yet";
  }
}

TEST(DiceBoard, TheSameSeedThrowsTheSameDice) {
  auto throw_with = [](uint64_t seed) {
    DiceBoard b(seed);
    b.roll_and_settle();
    std::vector<float> out = {float(b.game().dice1), float(b.game().dice2), float(b.game().dice3)};
    for (GameObject* d : b.dice()) {
      const Vec3 p = d->transform().position();
      out.insert(out.end(), {p.x, p.y, p.z});
    }
    return out;
  };
  EXPECT_EQ(throw_with(11), throw_with(11));
  EXPECT_NE(throw_with(11), throw_with(12)) << "another seed, another throw";
}

TEST(DiceBoard, TheCorrectionCountdownTakesTheOnScreenValues) {
  DiceBoard b;
  b.roll_and_settle();
  ASSERT_EQ(b.game().status, dice_state::show);
  b.step();  // the on-screen dice start
  // A tap on the first on-screen die, through the UI as a touch or click would come.
  const int before = b.ui_die(0).point;
  std::string err;
  ASSERT_TRUE(UiService::of(b.w).click(*b.game().ui_dice1, err)) << err;
  EXPECT_EQ(b.ui_die(0).point, before == 6 ? 1 : before + 1);
  // Correcting a 6 gives 1.
  b.ui_die(1).point = 6;
  b.ui_die(1).btn_Dice();
  EXPECT_EQ(b.ui_die(1).point, 1);
  b.ui_die(2).point = 5;

  b.run(1.0f);
  EXPECT_NEAR(b.game().slider_time_dice->value, b.game().time_dice_edit, 1e-6f);
  EXPECT_LT(b.game().time_dice_edit, 2.1f);
  EXPECT_EQ(b.game().status, dice_state::show);

  const int expected = b.ui_die(0).point + 1 + 5;
  b.run_until(dice_state::walk, 3);
  ASSERT_EQ(b.game().status, dice_state::walk);
  EXPECT_EQ(b.game().dice1 + b.game().dice2 + b.game().dice3, expected);
  EXPECT_FALSE(b.game().panel_ShowDice->active_self());
  b.step();
  EXPECT_TRUE(b.dice().empty()) << "the thrown dice go when the walk begins";
  EXPECT_EQ(b.game().dice_sun, expected - 1) << "the first square is counted off at once";
}

// The result panel's "last" box: the length of the walk before, while dice_sun still counts
// the squares down to 0 as each walk goes.
TEST(DiceBoard, TheResultPanelShowsTheLengthOfTheLastWalk) {
  DiceBoard b;
  b.roll_and_settle();
  b.step();  // the on-screen dice start
  Text* label = b.game().panel_ShowDice->get_component_in_children<Text>();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text, "0") << "no walk yet";
  b.ui_die(0).point = 2;
  b.ui_die(1).point = 3;
  b.ui_die(2).point = 4;
  b.run_until(dice_state::walk, 4);
  for (int i = 0; i < 2000 && b.game().status == dice_state::walk; ++i) b.step();
  ASSERT_NE(b.game().status, dice_state::walk);
  EXPECT_EQ(b.game().dice_sun, 0) << "the walk counted its squares off";

  b.run_until(dice_state::roll);
  b.game().Roll();
  b.run_until(dice_state::show);
  ASSERT_EQ(b.game().status, dice_state::show);
  EXPECT_TRUE(b.game().panel_ShowDice->active_self());
  EXPECT_EQ(label->text, "9") << "the walk of 2 + 3 + 4 before this roll";
  EXPECT_EQ(b.game().dice_sun, 0);
}

TEST(DiceBoard, TheWalkGoesRoundTheClosedTrack) {
  struct Row {
    const char* what;
    int sum, squares, lands_on;
  };
  const Row rows[] = {
      {"a short walk", 3, 24, 3},
      {"6 + 6 + 6 on the full board", 18, 24, 18},
      {"6 + 6 + 6 on a shorter track passes square 0 and goes on", 18, 12, 6},
      {"more than once round a tiny track", 7, 3, 1},
      {"a walk of 0 ends at once", 0, 24, 0},
  };
  for (const Row& r : rows) {
    DiceBoard b;
    b.map().home.resize(size_t(r.squares));
    Transform& piece = b.game().player->transform();
    const Vec3 start = piece.position();
    ASSERT_TRUE(near(start, b.map().home[0]->transform().position())) << "the piece starts on square 0";
    b.game().dice_sun = r.sum;
    b.game().status = dice_state::walk;
    if (r.sum == 0) {
      b.step();
      EXPECT_EQ(b.game().status, dice_state::start) << r.what;
      EXPECT_TRUE(near(piece.position(), start)) << r.what << ": the piece stays";
      continue;
    }
    // The walk ends in the start state, which the status tick may turn into the prompt in the
    // same frame.
    for (int i = 0; i < 2000 && b.game().status == dice_state::walk; ++i) b.step();
    EXPECT_NE(b.game().status, dice_state::walk) << r.what;
    EXPECT_EQ(b.game().dice_sun, 0) << r.what;
    EXPECT_EQ(b.game().Num_Home, r.lands_on) << r.what;
    b.run(1.0f);  // the last glide
    EXPECT_TRUE(near(piece.position(), b.map().home[size_t(r.lands_on)]->transform().position(), 0.1f)) << r.what;
  }
}

TEST(DiceBoard, EachOnScreenDieFilmsItsFaceFromTwoUnitsAway) {
  DiceBoard b;
  b.game().panel_ShowDice->set_active(true);
  b.step();
  UIImageDice& d = b.ui_die(0);
  const Vec3 die = d.dice->transform().position();
  const std::pair<int, Vec3> faces[] = {{1, {0, 0, 1}}, {2, {-1, 0, 0}}, {3, {0, 0, -1}},
                                        {4, {0, 1, 0}}, {5, {1, 0, 0}},  {6, {0, -1, 0}}};
  for (auto [face, dir] : faces) {
    d.point = face == 1 ? 6 : face - 1;
    d.btn_Dice();
    ASSERT_EQ(d.point, face);
    Transform& cam = d.camera->transform();
    EXPECT_TRUE(near(cam.position(), die + dir * 2.0f)) << "face " << face;
    b.step();
    EXPECT_TRUE(near(cam.forward(), -dir, 1e-3f)) << "face " << face << ": the camera looks at the die";
    EXPECT_EQ(face_up(glm::rotation(dir, Vec3(0, 1, 0))), face) << "the same table as the physical die";
  }
}

TEST(DiceBoard, OnScreenDiceRenderInto256SquareTexturesWith16BitDepth) {
  DiceBoard b;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(b.ui_die(i).camera->game_object().active_self()) << "hidden panel, idle camera";
  b.game().panel_ShowDice->set_active(true);
  b.step();
  for (int i = 0; i < 3; ++i) {
    UIImageDice& d = b.ui_die(i);
    ASSERT_TRUE(d.rt) << i;
    EXPECT_EQ(d.rt->width(), 256);
    EXPECT_EQ(d.rt->height(), 256);
    EXPECT_EQ(d.rt->depth_bits(), 16);
    EXPECT_EQ(d.camera->target, d.rt);
    EXPECT_EQ(d.rawimg->texture, d.rt);
    EXPECT_TRUE(d.camera->game_object().active_self());
  }
  EXPECT_NE(b.ui_die(0).rt, b.ui_die(1).rt) << "one texture per on-screen die";
  b.game().panel_ShowDice->set_active(false);
  EXPECT_FALSE(b.ui_die(0).camera->game_object().active_self());
}

TEST(DiceBoard, ARollThatFindsNoBoardTakesBackItsDiceAndPromptsAgain) {
  DiceBoard b;
  b.run_until(dice_state::roll);
  Camera* cam = Camera::main();
  ASSERT_TRUE(cam);
  const Quat looking = cam->transform().rotation();
  cam->transform().set_euler_angles({-60, 0, 0});  // at the sky
  const size_t statics = Physics3D::of(b.w).body_count();
  b.game().Roll();
  EXPECT_EQ(b.warnings(), 1u) << b.log_text();
  EXPECT_EQ(b.logged("the roll made 0 of 3 dice"), 1u) << b.log_text();
  b.step();
  EXPECT_TRUE(b.dice().empty());
  EXPECT_EQ(Physics3D::of(b.w).body_count(), statics);
  EXPECT_EQ(b.game().status, dice_state::roll) << "not stuck waiting for dice that will never come";
  EXPECT_TRUE(b.game().panel_Roll->active_self());

  cam->transform().set_rotation(looking);
  b.game().Roll();
  EXPECT_EQ(b.game().status, dice_state::thrown);
  b.step();
  EXPECT_EQ(b.dice().size(), 3u);
}

TEST(DiceBoard, ContentTheTurnCannotUseIsReportedOnceAndTheBoardPlaysOn) {
  struct Row {
    const char* what;
    std::function<void(DiceBoard&)> spoil;
    const char* says;
    int ends_on;  // Num_Home after a walk of 5
  };
  const Row rows[] = {
      {"a board without squares", [](DiceBoard& b) { b.map().home.clear(); }, "the board has no squares", 0},
      {"Num_Home past the last square", [](DiceBoard& b) { b.game().Num_Home = 40; }, "Num_Home 40 is outside", 5},
      {"Num_Home below 0", [](DiceBoard& b) { b.game().Num_Home = -3; }, "Num_Home -3 is outside", 5},
      {"no playing piece", [](DiceBoard& b) { b.game().player = nullptr; }, "no playing piece", 5},
  };
  for (const Row& r : rows) {
    DiceBoard b;
    r.spoil(b);
    b.game().dice_sun = 5;
    b.game().status = dice_state::walk;
    b.run(8);
    EXPECT_EQ(b.warnings(), 1u) << r.what << "\n" << b.log_text();
    EXPECT_EQ(b.logged(r.says), 1u) << r.what << "\n" << b.log_text();
    EXPECT_EQ(b.game().Num_Home, r.ends_on) << r.what;
    EXPECT_EQ(b.game().status, dice_state::roll) << r.what << ": back to the roll prompt";
    b.game().Roll();
    EXPECT_EQ(b.game().status, dice_state::thrown) << r.what << ": and it rolls again";
  }
}

}  // namespace
}  // namespace rb::test

#include "match_fixture.h"

namespace rb::test {
namespace {

// No frame is stepped here, so name, purse, score, layer and the scheduled calls must be in place
// as soon as the creation call returns.
TEST(Bot, CreationTakesTheNameStartingPurseAndLayer) {
  MatchWorld m;
  AI_Control* b = m.bot(Vec3(0), "gust512");
  EXPECT_EQ(b->player_name, "gust512");
  EXPECT_GE(b->player_box, 50);
  EXPECT_LE(b->player_box, 349);
  EXPECT_GE(b->player_score, 50);
  EXPECT_LE(b->player_score, 549);
  EXPECT_GE(b->step_random, 0);
  EXPECT_LE(b->step_random, 58);
  EXPECT_EQ(b->game_object().layer(), m.w.layer("Player"));
  EXPECT_TRUE(b->is_invoking("lockMove"));
  EXPECT_TRUE(b->is_invoking("ShowHero"));  // offline only
  EXPECT_EQ(b->vector3_Cicle.size(), 50u);
}

TEST(Bot, RecruitsFromItsStyleRowOrTheWholeCatalogueWhileItCanPay) {
  struct Case {
    int step_random;
    int purse;
    bool expect_any;
  } cases[] = {{0, 100000, true}, {6, 100000, true}, {8, 100000, true}, {58, 100000, true}, {0, 0, false}};
  const std::set<std::string> row0 = {"Archer", "Pikeman", "Squire"};  // kinds 1, 4, 0
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step_random);
    MatchWorld m;
    AI_Control* b = m.bot(Vec3(0));
    m.step();
    // Style and purse are overwritten after the first frame, so the values drawn at creation
    // cannot decide the case.
    b->step_random = c.step_random;
    b->player_box = c.purse;
    for (int i = 0; i < 10; ++i) b->CreHero();
    m.step();
    const int n = b->hero->transform().child_count();
    EXPECT_EQ(n > 0, c.expect_any);
    if (c.step_random == 0) {
      for (Transform* t : b->hero->transform().children()) {
        EXPECT_TRUE(row0.count(t->game_object().name)) << t->game_object().name;
      }
    }
    if (c.purse == 0) {
      // Ten refused recruits must not push an empty purse below 0.
      EXPECT_EQ(b->player_box, 0);
    }
  }
}

TEST(Bot, NeverMoreThanEighteenHeroes) {
  MatchWorld m;
  AI_Control* b = m.bot(Vec3(0));
  m.step();
  // A million in the purse rules out money as the limit, so the thirty calls stop at the head
  // count. A further call at the cap must cost nothing.
  b->player_box = 1000000;
  for (int i = 0; i < 30; ++i) b->CreHero();
  m.step();
  EXPECT_EQ(b->hero->transform().child_count(), 18);
  const int purse = b->player_box;
  b->CreHero();
  EXPECT_EQ(b->player_box, purse);
}

TEST(Bot, RoamAndChaseTargets) {
  MatchWorld m;
  AI_Control* b = m.bot(Vec3(0));
  Player_Control* p = m.player(Vec3(50, -20, 0));
  m.step();
  for (int i = 0; i < 40; ++i) {
    // Read before the call, because lockMove may leave a different mode behind while the target it
    // sets belongs to the mode it started with.
    const int mode = b->mode_ai;
    b->lockMove();
    const Vec3 t = b->move_tranform;
    if (mode == 0) {
      EXPECT_EQ(t.x, std::floor(t.x));
      EXPECT_GE(t.x, -180);
      EXPECT_LE(t.y, 179);
    } else {
      const Vec3 d = t - p->transform().position();
      // The offset runs from -5 to 4 on each axis: with the player at (50, -20) the target has x
      // from 45 to 54 and y from -25 to -16.
      EXPECT_GE(d.x, -5);
      EXPECT_LE(d.x, 4);
      EXPECT_GE(d.y, -5);
      EXPECT_LE(d.y, 4);
    }
  }
}

TEST(Bot, LocksOnTheNearestAvatarAndFiresUntilTheLockIsGone) {
  MatchWorld m;
  AI_Control* b = m.bot(Vec3(0));
  Player_Control* near = m.player(Vec3(0, 10, 0));
  m.player(Vec3(20, 0, 0));
  m.step();
  b->lockPlayer();
  EXPECT_EQ(b->lock_tranform.get(), &near->game_object());
  m.step();
  EXPECT_TRUE(b->anim->GetBool("a_Atk"));
  EXPECT_NEAR(b->transform().euler_angles().z, 90, 1e-3);
  m.w.destroy(&near->game_object());
  // The avatar at (20, 0) is still there, but losing the lock does not make the bot pick it within
  // these two frames, so firing stops.
  m.step(2);
  EXPECT_FALSE(b->anim->GetBool("a_Atk"));
  EXPECT_NEAR(b->transform().euler_angles().z, 90, 1e-3);  // keeps its last rotation
}

TEST(Bot, LookRotationPointsPlusXAtTheTarget) {
  struct Case {
    Vec3 target, from;
    float deg;
  } cases[] = {{{1, 0, 0}, {0, 0, 0}, 0}, {{0, 1, 0}, {0, 0, 0}, 90}, {{-1, 0, 0}, {0, 0, 0}, 180},
               {{5, 5, 0}, {6, 6, 0}, 225}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deg);
    // Comparing the turned x axis instead of angles makes 225 and -135 degrees equal. In the last
    // case (5, 5) seen from (6, 6) is the direction (-1, -1), hence 225.
    const Vec3 x = AI_Control::XLookRotation2D(c.target, c.from) * Vec3(1, 0, 0);
    EXPECT_NEAR(x.x, std::cos(c.deg * kDeg2Rad), 1e-5);
    EXPECT_NEAR(x.y, std::sin(c.deg * kDeg2Rad), 1e-5);
  }
}

TEST(Bot, HitsAndDeath) {
  MatchWorld m;
  AI_Control* b = m.bot(Vec3(0));
  Player_Control* p = m.player(Vec3(100, 0, 0));
  m.step();
  b->player_box = 100000;
  b->step_random = 0;
  b->CreHero();
  b->CreHero();
  m.step();
  ASSERT_EQ(b->hero->transform().child_count(), 2);
  m.run(1.0f);  // the heroes glide out of the bullets' way
  b->player_hp = 30;
  m.bullet(&b->game_object(), Vec3(0), 50);  // its own bullet: nothing
  m.step();
  EXPECT_FLOAT_EQ(b->player_hp, 30);
  const int score = p->player_score;
  m.bullet(&p->game_object(), Vec3(0), 30);  // exactly 0 left: dead
  m.step();
  EXPECT_EQ(p->player_score, score + 10);
  // The shooter's credit is due within the frame of the hit; the bot and its two heroes get one
  // more frame to disappear.
  m.step();
  EXPECT_TRUE(m.w.find_components("AI_Control").empty());
  EXPECT_TRUE(m.w.find_components("Hero_Control").empty());
}

TEST(Bot, KillCreditAndPassiveIncome) {
  MatchWorld m;
  AI_Control* b = m.bot(Vec3(0));
  m.step();
  const int score = b->player_score, box = b->player_box;
  b->AddScore();
  EXPECT_EQ(b->player_score, score + 20);
  EXPECT_EQ(b->player_box, box + 20);
  b->lockPlayer();
  // The lockPlayer call itself pays 1 to score and purse, so with the 20 for the kill both stand
  // 21 above the start.
  EXPECT_EQ(b->player_score, score + 21);
  EXPECT_EQ(b->player_box, box + 21);
}

TEST(Bot, StreamsHealthThenScore) {
  MatchWorld m;
  AI_Control* writer = m.bot(Vec3(0));
  AI_Control* reader = m.bot(Vec3(10, 0, 0));
  writer->player_hp = 42.4f;  // health travels as a whole number
  writer->player_score = 321;
  net::Values v = net::Values::array();
  writer->on_serialize_write(v);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_TRUE(v[0].is_number_integer());
  size_t at = 0;
  reader->on_serialize_read(v, at);
  EXPECT_EQ(at, 2u);
  EXPECT_FLOAT_EQ(reader->player_hp, 42.0f);
  EXPECT_EQ(reader->player_score, 321);
  // A stream that does not hold the two values changes nothing.
  for (const net::Values& bad : {net::Values::array({1.0}), net::Values::array({"x", 3}), net::Values::array({1.0, 2.5})}) {
    size_t i = 0;
    reader->on_serialize_read(bad, i);
    EXPECT_EQ(i, bad.size());
    EXPECT_EQ(reader->player_score, 321);
  }
}

}  // namespace
}  // namespace rb::test

#include "match_fixture.h"

namespace rb::test {
namespace {

TEST(Avatar, StartBoxPointsByTestModeAndRewardFlag) {
  struct Case {
    int test;
    int reward;  // -1: key absent
    int box_expected;
    bool reward_left;  // the key still reads 1 afterwards
  } cases[] = {
      {0, -1, 40, false}, {1, -1, 99999, false}, {0, 1, 500, false}, {1, 1, 500, false}, {0, 0, 40, false},
  };
  // The reward outranks test mode: with both set the avatar starts with 500, not 99999. A reward
  // key of 0 acts like an absent one and gives 40.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "test " << c.test << " reward " << c.reward);
    MatchWorld m;
    m.w.store().set_int("test", c.test);
    if (c.reward >= 0) m.w.store().set_int("reward", c.reward);
    Player_Control* p = m.player();
    m.step();
    EXPECT_EQ(p->player_box, c.box_expected);
    EXPECT_EQ(m.w.store().get_int("reward") == 1, c.reward_left);
  }
  // The reward is taken once: the next match starts without it.
  MatchWorld m;
  m.w.store().set_int("reward", 1);
  m.player();
  m.step();
  // A second avatar in the same world and store: the first one's start used up the reward, so this
  // one gets 40.
  Player_Control* next = m.player();
  m.step();
  EXPECT_EQ(next->player_box, 40);
}

TEST(Avatar, LocalStartSetsNameLayerMarkerScoreAndDesktopControls) {
  MatchWorld m;
  m.net().set_nick_name("gust404");
  GameObject* sticks = m.w.create_object("Joysticks");
  sticks->tag = "UIControlPlayer";
  Player_Control* p = m.player();
  m.step();
  EXPECT_EQ(p->player_name, "gust404");
  EXPECT_EQ(p->game_object().layer(), m.w.layer("PlayerMe"));
  EXPECT_TRUE(p->is_local());
  EXPECT_TRUE(p->Control_PC);
  EXPECT_FALSE(sticks->active_self());
  EXPECT_NE(p->transform().find("Make"), nullptr);
  EXPECT_EQ(m.net().local_player()->score(), 0);
  EXPECT_EQ(p->vector3_Cicle.size(), 50u);

  // The same setup on a phone, where the on-screen sticks have to stay because there are no keys
  // to replace them.
  MatchWorld phone;
  Device::of(phone.w).set_platform(Platform::android);
  GameObject* phone_sticks = phone.w.create_object("Joysticks");
  phone_sticks->tag = "UIControlPlayer";
  Player_Control* q = phone.player();
  phone.step();
  EXPECT_FALSE(q->Control_PC);
  EXPECT_TRUE(phone_sticks->active_self());
}

TEST(Avatar, MovesAtItsSpeedAndStaysInsideTheArena) {
  MatchWorld m;
  // Half a unit from the edge at 200, so a second of movement would carry it past. The way back is
  // measured from exactly 200, which also shows that no overshoot was stored.
  Player_Control* p = m.player(Vec3(199.5f, 0, 0));
  m.step();
  m.w.input().set_key("D", true);
  m.run(1.0f);
  EXPECT_FLOAT_EQ(p->transform().position().x, 200);
  m.w.input().set_key("D", false);
  m.w.input().set_key("A", true);
  m.run(1.0f);
  EXPECT_NEAR(p->transform().position().x, 200 - p->player_speed, 0.05f);
  m.w.input().set_key("A", false);
  // The joystick overrides the keys; a short push moves by exactly the push.
  m.w.input().set_joystick("Move", 0, 0.01f, true);
  const float y0 = p->transform().position().y;
  m.step();
  EXPECT_NEAR(p->transform().position().y - y0, 0.01f, 1e-4);
}

TEST(Avatar, AttackFlagFollowsFireAndTheAimStickPastHalfway) {
  struct Case {
    float stick;  // knob distance along +x; 0: released
    bool fire;    // Space
    bool mouse;   // the left mouse button, the project's other binding of Fire1
    bool expected;
  } cases[] = {{0, false, false, false}, {0, true, false, true},  {0, false, true, true},
               {0.5f, false, false, false}, {0.51f, false, false, true}, {1, false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stick " << c.stick << " fire " << c.fire << " mouse " << c.mouse);
    MatchWorld m;
    Player_Control* p = m.player();
    m.step();
    m.w.input().set_joystick("Atk", c.stick, 0, c.stick > 0);
    m.w.input().set_key("Space", c.fire);
    m.w.input().set_mouse_button(0, c.mouse);
    m.step();
    EXPECT_EQ(p->anim->GetBool("a_Atk"), c.expected);
  }
}

TEST(Avatar, AimStickTurnsTheAvatarAndReleaseKeepsTheAim) {
  MatchWorld m;
  Player_Control* p = m.player();
  m.step();
  m.w.input().set_joystick("Atk", 0, 1, true);  // straight up: 90 degrees
  // Two seconds leave the body time to turn. The aim, angel_move, is held to a much tighter
  // tolerance than the body's angle.
  m.run(2.0f);
  EXPECT_NEAR(p->angel_move, 90, 1e-3);
  EXPECT_NEAR(p->transform().euler_angles().z, 90, 0.5f);
  m.w.input().set_joystick("Atk", 0, 0, false);
  m.run(1.0f);
  EXPECT_NEAR(p->angel_move, 90, 1e-3);
}

TEST(Avatar, RegeneratesFiveASecondWithoutCeilingAndPublishesTheScore) {
  struct Case {
    float hp, hpmax, after_3s;
  } cases[] = {{98, 100, 103}, {100, 100, 100}, {80, 100, 95}};
  // Health is compared with the maximum before each 5 is added and is not cut afterwards: 98
  // becomes 103 and then stops, 100 gets nothing, and 80 gains 15 in three seconds.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hp);
    MatchWorld m;
    Player_Control* p = m.player();
    m.step();
    p->player_hp = c.hp;
    p->player_hpmax = c.hpmax;
    p->player_score = 37;
    m.run(3.0f);
    EXPECT_FLOAT_EQ(p->player_hp, c.after_3s);
    EXPECT_EQ(m.net().local_player()->score(), 37);
  }
}

TEST(Avatar, HeroesFarFromTheCameraAreSwitchedOff) {
  MatchWorld m;
  GameObject* camera = m.w.create_object("Main Camera");
  camera->tag = "MainCamera";
  Player_Control* p = m.player(Vec3(50, 0, 0));
  m.step();
  m.run(1.1f);
  EXPECT_TRUE(p->hero->active_self());
  // The limit lies between the two places: at x 50 the hero is on, at x 61 it is off.
  p->transform().set_position(Vec3(61, 0, 0));
  m.run(1.0f);
  EXPECT_FALSE(p->hero->active_self());
}

TEST(Avatar, BulletsHurtOnlyFromOtherArmiesAndALethalHitCreditsTheShooter) {
  MatchWorld m;
  Player_Control* p = m.player(Vec3(0, 0, 0));
  AI_Control* shooter = m.bot(Vec3(100, 100, 0));
  m.step();
  // Its own army's bullet passes through.
  m.bullet(&p->game_object(), Vec3(0), 50);
  m.step();
  EXPECT_FLOAT_EQ(p->player_hp, 100);
  // A shooter that is gone still hurts, without credit.
  m.bullet(nullptr, Vec3(0), 30);
  m.step();
  EXPECT_FLOAT_EQ(p->player_hp, 70);
  // A lethal hit from a bot of the room, which this device runs: the bot takes its credit here,
  // once; the avatar and its own army go, the bots and their armies stay.
  Hero_Control* h = m.hero("Squire", p->game_object());
  shooter->player_box = 100000;
  shooter->step_random = 0;
  shooter->CreHero();
  AI_Control* other = m.bot(Vec3(-100, 100, 0), "gust777");
  m.run(1.0f);  // out to its slot, clear of the bullet
  ASSERT_NE(h, nullptr);
  other->player_box = 100000;
  other->CreHero();
  m.step();
  ASSERT_EQ(shooter->hero->transform().child_count(), 1);
  ASSERT_EQ(other->hero->transform().child_count(), 1);
  const int bot_score = shooter->player_score, bot_box = shooter->player_box;
  Ref<Player_Control> alive(p);
  Ref<Hero_Control> own(h);
  m.bullet(&shooter->game_object(), Vec3(0), 200);
  m.step();
  EXPECT_FALSE(alive) << "dead, and gone at the end of that frame";
  EXPECT_FALSE(own);
  m.step();
  EXPECT_TRUE(m.w.find_components("Player_Control").empty());
  EXPECT_EQ(m.w.find_components("AI_Control").size(), 2u);
  EXPECT_EQ(shooter->hero->transform().child_count(), 1) << "a bot's army is not the player's";
  EXPECT_EQ(other->hero->transform().child_count(), 1);
  EXPECT_EQ(m.w.find_components("Hero_Control").size(), 2u);
  EXPECT_GE(shooter->player_score - bot_score, 20);
  EXPECT_LE(shooter->player_score - bot_score, 21) << "one credit (and perhaps the bot's own point)";
  EXPECT_GE(shooter->player_box - bot_box, 20);
  EXPECT_LE(shooter->player_box - bot_box, 21);
}

TEST(Avatar, KillCreditToALocalShooterAddsTenAndTen) {
  MatchWorld m;
  Player_Control* killer = m.player(Vec3(100, 0, 0));
  AI_Control* victim = m.bot(Vec3(0, 0, 0));
  m.step();
  // Below the bullet's 10, so a single hit kills.
  victim->player_hp = 5;
  // Read after the first step, because the avatar's start sets its own score and box points.
  const int score = killer->player_score, box = killer->player_box;
  m.bullet(&killer->game_object(), Vec3(0), 10);
  m.step();
  EXPECT_EQ(killer->player_score, score + 10);
  EXPECT_EQ(killer->player_box, box + 10);
  m.step();
  EXPECT_TRUE(m.w.find_components("AI_Control").empty());
}

}  // namespace
}  // namespace rb::test

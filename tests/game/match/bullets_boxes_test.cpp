#include "match_fixture.h"

namespace rb::test {
namespace {

TEST(Bullets, EnemyBulletsCancelByStrengthAndSameShooterPassesThrough) {
  struct Case {
    float hp_a, atk_a, hp_b, atk_b;
    bool same_shooter;
    bool a_left, b_left;
  } cases[] = {
      {10, 10, 10, 10, false, true, true},    // exactly 0 left: both fly on
      {5, 10, 5, 10, false, false, false},    // both below 0
      {30, 10, 5, 2, false, true, false},     // the strong one ploughs through
      {1, 50, 1, 50, true, true, true},       // one army's bullets ignore each other
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hp_a << "/" << c.atk_a << " vs " << c.hp_b << "/" << c.atk_b);
    MatchWorld m;
    GameObject* s1 = m.w.create_object("s1");
    GameObject* s2 = c.same_shooter ? s1 : m.w.create_object("s2");
    ScrAmm* a = m.bullet(s1, Vec3(10, 10, 0), c.atk_a, c.hp_a);
    ScrAmm* b = m.bullet(s2, Vec3(10.2f, 10, 0), c.atk_b, c.hp_b);
    Ref<GameObject> ra(&a->game_object()), rb_(&b->game_object());
    m.step(2);
    EXPECT_EQ(bool(ra), c.a_left);
    EXPECT_EQ(bool(rb_), c.b_left);
  }
}

TEST(Bullets, JoinTheBulletContainer) {
  MatchWorld m;
  GameObject* map = m.w.create_object("AmmMap");
  map->tag = "AmmMap";
  ScrAmm* a = m.bullet(nullptr, Vec3(3, 4, 0));
  m.step();
  EXPECT_EQ(a->transform().parent(), &map->transform());
  EXPECT_EQ(a->transform().position(), Vec3(3, 4, 0));
}

// What breaks a box, and what it pays to whom.
TEST(Boxes, PaymentsByWhatBreaksThem) {
  enum Breaker { player_bullet, bot_bullet, player_body, bot_body, dead_shooter_bullet };
  struct Case {
    Breaker by;
    int box_gain, score_gain;
    bool box_left;
  } cases[] = {
      {player_bullet, 10, 1, false}, {bot_bullet, 20, 1, false}, {player_body, 10, 1, false},
      {bot_body, 20, 1, false},      {dead_shooter_bullet, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.by));
    MatchWorld m;
    Player_Control* p = m.player(Vec3(-100, 0, 0));
    AI_Control* bot = m.bot(Vec3(100, 0, 0));
    m.step();
    const bool bot_side = c.by == bot_bullet || c.by == bot_body;
    GameObject& who = bot_side ? bot->game_object() : p->game_object();
    auto box_of = [&] { return bot_side ? bot->player_box : p->player_box; };
    auto score_of = [&] { return bot_side ? bot->player_score : p->player_score; };
    const int box0 = box_of(), score0 = score_of();
    const Vec3 spot(0, 50, 0);
    m.w.instantiate("Box", spot, Quat(1, 0, 0, 0));
    m.step();
    Ref<GameObject> bullet;
    if (c.by == player_body || c.by == bot_body) {
      who.transform().set_position(spot);
    } else if (c.by == dead_shooter_bullet) {
      bullet = &m.bullet(nullptr, spot)->game_object();
    } else {
      bullet = &m.bullet(&who, spot)->game_object();
    }
    m.step(2);
    EXPECT_EQ(box_of() - box0, c.box_gain);
    EXPECT_EQ(score_of() - score0, c.score_gain);
    EXPECT_EQ(m.count_tag("Box") == 1, c.box_left);
    if (c.by != player_body && c.by != bot_body) {
      EXPECT_FALSE(bullet);  // a bullet never survives a box
    }
  }
}

TEST(Boxes, OtherContactsAreIgnored) {
  MatchWorld m;
  m.w.instantiate("Box", Vec3(0), Quat(1, 0, 0, 0));
  GameObject* stray = m.w.create_object("stray");
  stray->add_component<CircleCollider2D>()->radius = 1;
  m.step(3);
  EXPECT_EQ(m.count_tag("Box"), 1u);
}

// An obstacle on the bullet ray mask, and a bullet flying one way or the other next to it.
TEST(BulletStop, RayAlongTheDirectionOfFlight) {
  struct Case {
    float obstacle_x;  // relative to the bullet, the obstacle's near edge 0.5 closer
    float velocity_x;
    bool stopped;
  } cases[] = {
      {1.2f, 10, true},    // ahead, within a unit
      {1.2f, -10, false},  // behind a bullet flying away from it
      {-1.2f, -10, true},  // ahead of a bullet flying towards -x
      {3.0f, 10, false},   // too far ahead yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.obstacle_x << " at speed " << c.velocity_x);
    MatchWorld m;
    GameObject* stop = m.w.create_object("ControlAmm");
    stop->add_component<Control_Amm>()->layer = {"Obstacle"};
    GameObject* wall = m.w.create_object("Wall");
    wall->set_layer(m.w.layer("Obstacle"));
    wall->transform().set_position(Vec3(c.obstacle_x, 0, 0));
    wall->add_component<BoxCollider2D>()->size = Vec2(1, 1);
    m.step();  // the physics placement the rays see
    ScrAmm* a = m.bullet(nullptr, Vec3(0));
    Ref<GameObject> bullet(&a->game_object());
    // Fired as a hero fires: turned to its direction of flight, moving along its +x.
    a->transform().set_rotation(quat_z_deg(c.velocity_x < 0 ? 180.0f : 0.0f));
    a->game_object().get_component<Rigidbody2D>()->velocity = Vec2(c.velocity_x, 0) * 0.001f;
    m.step(2);
    EXPECT_EQ(!bullet, c.stopped);
  }
}

TEST(BulletStop, TheBulletItselfFirstOnTheRayDoesNotStopIt) {
  MatchWorld m;
  GameObject* stop = m.w.create_object("ControlAmm");
  // The bullets' own layer on the mask: the ray starts inside the bullet, which comes first.
  stop->add_component<Control_Amm>()->layer = {"Bullet", "Obstacle"};
  GameObject* wall = m.w.create_object("Wall");
  wall->set_layer(m.w.layer("Obstacle"));
  wall->transform().set_position(Vec3(1.2f, 0, 0));
  wall->add_component<BoxCollider2D>()->size = Vec2(1, 1);
  ScrAmm* a = m.bullet(nullptr, Vec3(0));
  a->game_object().get_component<Rigidbody2D>()->velocity = Vec2(0.01f, 0);
  Ref<GameObject> bullet(&a->game_object());
  m.step(3);
  EXPECT_TRUE(bullet);
}

}  // namespace
}  // namespace rb::test

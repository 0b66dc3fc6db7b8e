/*
 * Follows recruited heroes from joining their owner's container to firing, being hit, collecting
 * boxes and being removed. A hero is created with its owner's network view id, and on its first
 * frame it finds that owner, takes its place among the siblings by rank and gets its layer. Tests
 * therefore set the rank before stepping and read the results after. Later the hero acts for its
 * owner: the owner's key makes it fire, its bullets name the owner as shooter, and boxes pay into
 * the owner's purse.
 */
#include "match_fixture.h"

namespace rb::test {
namespace {

// Ranks of the heroes in a container, front to back.
std::vector<int> ranks(const Player_Control& p) {
  std::vector<int> out;
  // Children come in sibling order, which is the order the ranks are kept in, highest first.
  for (Transform* t : p.hero->transform().children()) out.push_back(t->game_object().get_component<Hero_Control>()->hero_order);
  return out;
}

// A newcomer goes behind all heroes of equal or higher rank. Among 5, 3, 3, 1 a rank of 3 lands at
// index 3, after both threes, 6 goes to the front, and 1 and 0 go to the end.
TEST(Hero, JoinsItsOwnersContainerBehindEqualRanks) {
  struct Case {
    int rank;
    size_t position;
  } cases[] = {{3, 3}, {6, 0}, {1, 4}, {0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rank);
    MatchWorld m;
    Player_Control* p = m.player();
    m.step();
    // The rank is written before the hero's first frame, since that is when it is sorted in; the
    // next step joins all four.
    for (int r : {5, 3, 3, 1}) m.hero("Squire", p->game_object())->hero_order = r;
    m.step();
    ASSERT_EQ(ranks(*p), (std::vector<int>{5, 3, 3, 1}));
    Hero_Control* h = m.hero("Squire", p->game_object());
    h->hero_order = c.rank;
    m.step();
    EXPECT_EQ(h->transform().sibling_index(), int(c.position));
    EXPECT_EQ(h->player.get(), &p->game_object());
    EXPECT_FALSE(h->ai);
    EXPECT_EQ(h->game_object().layer(), m.w.layer("HeroMe"));
  }
}

TEST(Hero, ABotsHeroIsOnTheHeroLayer) {
  MatchWorld m;
  AI_Control* b = m.bot();
  m.step();
  Hero_Control* h = m.hero("Guard", b->game_object());
  m.step();
  EXPECT_TRUE(h->ai);
  EXPECT_EQ(h->transform().parent(), &b->hero->transform());
  // The local player's heroes go on HeroMe instead, so the layer tells the two kinds of owner
  // apart.
  EXPECT_EQ(h->game_object().layer(), m.w.layer("Hero"));
}

TEST(Hero, GunFiresEveryDelayThroughItsGunPointsInTurnWhileTheFlagIsOn) {
  MatchWorld m;
  Player_Control* p = m.player();
  m.step();
  Hero_Control* h = m.hero("Slinger", p->game_object());  // two gun points
  m.step();
  h->hero_delay = 0.5f;
  ASSERT_EQ(h->MakeGun.size(), 2u);
  // Without the flag nothing flies.
  m.run(1.0f);
  EXPECT_EQ(m.count_tag("Amm"), 0u);
  m.w.input().set_key("Space", true);
  std::vector<int> guns;
  int shots = 0;
  for (int f = 0; f < 60; ++f) {  // two seconds
    const int before = h->int_mGun;
    m.step();
    // A shot is recognised by the gun index moving on, which needs at least two gun points. The
    // index from before the step is the gun that fired.
    if (h->int_mGun != before) ++shots, guns.push_back(before);
  }
  // Two seconds at one shot per 0.5 s give 4 shots, or 3 when the first wait or frame rounding
  // pushes the last one out of the window.
  EXPECT_GE(shots, 3);
  EXPECT_LE(shots, 4);
  for (size_t i = 0; i < guns.size(); ++i) EXPECT_EQ(guns[i], int(i % 2));
  for (GameObject* b : m.w.find_all_with_tag("Amm")) {
    auto* amm = b->get_component<ScrAmm>();
    EXPECT_EQ(amm->player_ref.get(), &p->game_object());
    EXPECT_GT(glm::length(b->get_component<Rigidbody2D>()->velocity), 0);
  }
  // Bullets go two seconds after firing.
  m.w.input().set_key("Space", false);
  m.run(2.1f);
  EXPECT_EQ(m.count_tag("Amm"), 0u);
}

TEST(Hero, BlockHeroesNeverFire) {
  MatchWorld m;
  Player_Control* p = m.player();
  m.step();
  m.hero("Golem", p->game_object());
  m.w.input().set_key("Space", true);
  m.run(3.0f);
  EXPECT_EQ(m.count_tag("Amm"), 0u);
}

TEST(Hero, HitsFromOtherArmiesOnlyAndExactlyZeroHealthKills) {
  MatchWorld m;
  Player_Control* p = m.player(Vec3(0, 0, 0));
  Player_Control* other = m.player(Vec3(100, 0, 0));  // stands in for another army
  m.step();
  Hero_Control* h = m.hero("Squire", p->game_object());
  m.step();
  m.run(1.0f);  // glides to slot 0 at (0, 4)
  const Vec3 at = h->transform().position();
  h->hero_hp = 20;
  // The attack equals the hero's health, so if this hit or the next one counted, the hero would
  // die.
  m.bullet(&p->game_object(), at, 20);  // own army: passes through
  m.step();
  EXPECT_FLOAT_EQ(h->hero_hp, 20);
  m.bullet(nullptr, at, 20);  // shooter gone: ignored
  m.step();
  EXPECT_FLOAT_EQ(h->hero_hp, 20);
  const int score = other->player_score;
  // The hit destroys the hero and would leave the plain pointer dangling; the Ref turns false
  // instead.
  Ref<Hero_Control> hero(h);
  m.bullet(&other->game_object(), at, 20);
  m.step();
  EXPECT_FALSE(hero) << "exactly 0 health kills: gone at the end of that frame";
  EXPECT_EQ(other->player_score, score + 10);  // credit to the shooter's owner, here at once
  m.step();
  EXPECT_TRUE(p->hero->transform().child_count() == 0);
}

TEST(Hero, HeroesWithoutAnOwnerAreRemoved) {
  MatchWorld m;
  Player_Control* p = m.player();
  m.step();
  // An owner that never existed, and one that goes before its hero's first frame: the owner
  // check removes both at once.
  m.net().instantiate("Hero/Squire", Vec3(500, 500, 0), Quat(1, 0, 0, 0), 0, net::Values::array({999}));
  Ref<Hero_Control> h(m.hero("Squire", p->game_object()));
  m.net().destroy(&p->game_object());
  m.step();
  // After one frame the hero may already be gone or still exist with an empty owner reference;
  // both are accepted. The following frame must leave no hero at all.
  EXPECT_TRUE(!h || !h->player) << "the owner is gone";
  m.step();
  EXPECT_TRUE(m.w.find_components("Hero_Control").empty());
}

TEST(Hero, TouchingABoxPaysItsOwnerThirty) {
  MatchWorld m;
  Player_Control* p = m.player();
  m.step();
  Hero_Control* h = m.hero("Guard", p->game_object());
  m.step();
  m.run(1.0f);
  const int box = p->player_box, score = p->player_score;
  m.w.instantiate("Box", h->transform().position(), Quat(1, 0, 0, 0));
  m.step(2);
  // The hero's touch pays 30 into the purse but adds just 1 to the score.
  EXPECT_EQ(p->player_box, box + 30);
  EXPECT_EQ(p->player_score, score + 1);
  EXPECT_EQ(m.count_tag("Box"), 0u);
}

}  // namespace
}  // namespace rb::test

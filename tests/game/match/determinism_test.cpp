// A seeded offline match with bots plays out the same way every time, in any world: the same
// boxes, the same bots and recruits, the same fights. The outcome is hashed from what every
// avatar, hero and box ends up as.
#include <cstring>

#include "match_fixture.h"

namespace rb::test {
namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  return h;
}
uint64_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

struct Outcome {
  uint64_t hash = 0;
  size_t bots = 0, heroes = 0, boxes = 0;
  int64_t score = 0;
};

// The arena without its interface: setup, bullet container and bullet stopper, and bots only.
struct BotMatch {
  MatchWorld m;
  explicit BotMatch(uint64_t seed) : m(seed) {
    World::Scope s(m.w);
    GameObject* map = m.w.create_object("ControlMap");
    map->add_component<Control_Map>()->maxAI_Offline = 8;
    m.w.create_object("AmmMap")->tag = "AmmMap";
    m.w.create_object("ControlAmm")->add_component<Control_Amm>()->layer = {"Obstacle"};
  }
  Outcome outcome() const {
    Outcome o;
    uint64_t h = 1469598103934665603ull;
    for (GameObject* g : m.w.objects()) {
      if (!g || g->destroy_pending()) continue;
      const Vec3 p = g->transform().position();
      if (auto* b = g->get_component<AI_Control>()) {
        ++o.bots;
        o.score += b->player_score;
        h = mix(h, uint64_t(b->player_score));
        h = mix(h, uint64_t(b->player_box));
        h = mix(h, bits(b->player_hp));
      } else if (auto* hero = g->get_component<Hero_Control>()) {
        ++o.heroes;
        h = mix(h, bits(hero->hero_hp));
      } else if (g->compare_tag("Box")) {
        ++o.boxes;
      } else {
        continue;
      }
      h = mix(h, bits(p.x));
      h = mix(h, bits(p.y));
    }
    o.hash = h;
    return o;
  }
};

// Frames of a fifteenth of a second keep a five-minute match quick to play in a test; the
// rules do not depend on the frame length.
constexpr float kMatchDt = 1.0f / 15;

Outcome play(uint64_t seed, float seconds) {
  BotMatch b(seed);
  for (int f = 0; f < int(seconds / kMatchDt + 0.5f); ++f) b.m.w.step(kMatchDt);
  return b.outcome();
}

TEST(Determinism, SameSeedSameFiveMinuteMatch) {
  const Outcome a = play(2024, 300);
  const Outcome b = play(2024, 300);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.bots, b.bots);
  EXPECT_EQ(a.heroes, b.heroes);
  EXPECT_EQ(a.score, b.score);
  // The match did happen: bots came, recruited and fought over the boxes.
  EXPECT_GT(a.bots, 0u);
  EXPECT_GT(a.heroes, 0u);
  EXPECT_GT(a.boxes, 100u);
  RecordProperty("bots", int(a.bots));
  RecordProperty("heroes", int(a.heroes));
  RecordProperty("score", int(a.score));
}

TEST(Determinism, TwoWorldsSteppedInTurnMatchOneAlone) {
  const Outcome alone = play(77, 60);
  BotMatch x(77), y(77);
  for (int f = 0; f < int(60 / kMatchDt + 0.5f); ++f) {
    x.m.w.step(kMatchDt);
    y.m.w.step(kMatchDt);
  }
  EXPECT_EQ(x.outcome().hash, alone.hash);
  EXPECT_EQ(y.outcome().hash, alone.hash);
  EXPECT_NE(play(78, 60).hash, alone.hash);
}

}  // namespace
}  // namespace rb::test

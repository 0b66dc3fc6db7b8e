// The match's templates hold what the code relies on: every hero kind of the catalogue loads at
// "Hero/" + its name with its behaviour, picture, and (for guns) gun points and a bullet; every
// bullet can fly and be hit; costs stay within the editor's ranges.
#include "game/data/scr_game_data.h"
#include "match_fixture.h"
#include "platform/render/system/render_components.h"

namespace rb::test {
namespace {

TEST(MatchContent, EveryHeroKindIsComplete) {
  MatchWorld m;
  Scr_GameData* data = Scr_GameData::In(m.w);
  ASSERT_NE(data, nullptr);
  ASSERT_GE(data->hero_data.size(), 16u);
  EXPECT_GE(data->KeyHero.size(), data->hero_data.size());
  std::set<std::string> pictures;
  for (size_t i = 0; i < data->hero_data.size(); ++i) {
    const herogame_data& k = data->hero_data[i];
    SCOPED_TRACE(k.objHero.path);
    EXPECT_GE(k.box, 0);
    EXPECT_LE(k.box, 200);
    EXPECT_GE(k.gold, 0);
    EXPECT_LE(k.gold, 10000);
    EXPECT_GE(k.delay, 0);
    EXPECT_LE(k.delay, 10);
    EXPECT_EQ(i < 6, k.gold == 0);  // the basic kinds are free, the shop's are not
    GameObject* o = m.w.instantiate("Hero/" + k.objHero.name(), Vec3(0), Quat(1, 0, 0, 0));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->tag, "Hero");
    auto* h = o->get_component<Hero_Control>();
    ASSERT_NE(h, nullptr);
    ASSERT_GT(o->transform().child_count(), 0);
    auto* pic = o->transform().child(0)->game_object().get_component<SpriteRenderer>();
    ASSERT_NE(pic, nullptr);
    EXPECT_TRUE(pictures.insert(pic->sprite).second) << "two kinds share the picture " << pic->sprite;
    EXPECT_NE(o->get_component<Collider2D>(), nullptr);
    if (h->hero_type == Scr_Type::gun) {
      EXPECT_FALSE(h->MakeGun.empty());
      for (auto& g : h->MakeGun) EXPECT_TRUE(g);
      EXPECT_TRUE(h->objAmm);
      EXPECT_GT(h->hero_delay, 0);
    } else {
      EXPECT_EQ(h->hero_type, Scr_Type::block);
    }
    m.w.destroy(o);
  }
}

TEST(MatchContent, EveryBulletCanFlyAndBeHit) {
  MatchWorld m;
  for (const std::string& path : m.w.content().list("Amm")) {
    SCOPED_TRACE(path);
    GameObject* o = m.w.instantiate(path, Vec3(0), Quat(1, 0, 0, 0));
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->tag, "Amm");
    EXPECT_EQ(o->layer(), m.w.layer("Bullet"));
    auto* a = o->get_component<ScrAmm>();
    ASSERT_NE(a, nullptr);
    EXPECT_GT(a->speed, 0);
    EXPECT_GT(a->atk, 0);
    EXPECT_TRUE(a->effBome);
    EXPECT_NE(o->get_component<Rigidbody2D>(), nullptr);
    auto* c = o->get_component<Collider2D>();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->is_trigger);
    m.w.destroy(o);
  }
  // Bullets of two armies must be able to meet.
  const int bullet = m.w.layer("Bullet");
  EXPECT_TRUE(m.w.project().collides[size_t(bullet)] & (1u << unsigned(bullet)));
}

}  // namespace
}  // namespace rb::test

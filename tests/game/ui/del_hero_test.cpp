// The hero removal panel: shown from its button, one entry per hero, removal, stale lists.
#include "game/ui/hero_picture.h"
#include "game/ui/panel_toggle.h"
#include "game/ui/ui_del_hero.h"
#include "tests/game/ui/ui_fixture.h"

namespace rb::test {
namespace {

struct HeroRemovalPanel : ::testing::Test {
  UiWorld u;
  GameObject* panel = u.w.find("GameCanvas/DelHeroPanel");
  GameObject* opener = u.w.find("GameCanvas/BtnHeroes");

  void SetUp() override { ASSERT_TRUE(opener); }
  UI_DelHero& del() { return *u.w.find_object_of_type<UI_DelHero>(); }
  GameObject& list() { return *del().tac_hero; }
  int entries() {
    int n = 0;
    for (Transform* t : list().transform().children()) n += !t->game_object().destroy_pending();
    return n;
  }
  void recruit(int n) {
    for (int i = 0; i < n; ++i) {
      for (BtnHero* b : u.bar().buttons()) b->time = 0;
      u.bar().CreHero(i % 6);
    }
    u.step();
  }
  void open() {
    std::string err;
    ASSERT_TRUE(UiService::of(u.w).click(*opener, err)) << err;
    u.step();
  }
  void click_entry(int i) {
    std::string err;
    ASSERT_TRUE(UiService::of(u.w).click(list().transform().child(i)->game_object(), err)) << err;
  }
};

TEST_F(HeroRemovalPanel, HiddenUntilItsButtonAndEmptyWithoutHeroes) {
  EXPECT_FALSE(panel && panel->active_self());
  u.avatar(100);
  open();
  ASSERT_TRUE(u.w.find("GameCanvas/DelHeroPanel"));
  EXPECT_EQ(entries(), 0);
  open();  // the same button hides it
  EXPECT_FALSE(u.w.find("GameCanvas/DelHeroPanel"));
}

TEST_F(HeroRemovalPanel, EntriesShowTheHeroesInArmyOrderAndRemoveOne) {
  Player_Control& p = u.avatar(100000);
  recruit(3);
  open();
  ASSERT_EQ(entries(), 3);
  for (int i = 0; i < 3; ++i) {
    auto* img = list().transform().child(i)->child(0)->game_object().get_component<Image>();
    EXPECT_EQ(img->sprite, hero_picture(p.hero->transform().child(i)->game_object()));
  }
  const int box = p.player_box;
  click_entry(2);
  u.step();
  EXPECT_EQ(u.army(p), 2);
  EXPECT_EQ(p.player_box, box);  // nothing refunded
  EXPECT_EQ(entries(), 3);       // the list waits half a second
  u.run(0.6f);
  EXPECT_EQ(entries(), 2);
}

TEST_F(HeroRemovalPanel, SecondClickOnAStaleListOnlyRebuilds) {
  Player_Control& p = u.avatar(100000);
  recruit(3);
  open();
  del().delHero(0, 3);
  u.step();  // the hero is gone at the end of that frame
  del().delHero(1, 3);  // counts differ now: refresh only
  u.step();
  EXPECT_EQ(u.army(p), 2);
  EXPECT_EQ(entries(), 2);
  // Staleness compares counts only: same count, whatever hero now stands at the index goes.
  del().delHero(1, 2);
  u.step();
  EXPECT_EQ(u.army(p), 1);
}

TEST_F(HeroRemovalPanel, TwoClicksInOneFrameRemoveOneHero) {
  Player_Control& p = u.avatar(100000);
  recruit(3);
  open();
  ASSERT_EQ(entries(), 3);
  // Both clicks land before the frame ends, while the first hero is still a child on its way out.
  click_entry(0);
  click_entry(1);
  u.step();
  EXPECT_EQ(u.army(p), 2) << "the second click found the list stale";
  EXPECT_EQ(entries(), 2) << "and only rebuilt it";
}

TEST_F(HeroRemovalPanel, WithoutLocalAvatarClicksDoNothing) {
  open();
  del().delHero(0, 0);
  u.step();
  EXPECT_EQ(entries(), 0);
}

}  // namespace
}  // namespace rb::test

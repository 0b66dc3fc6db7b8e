// The hero bar: which kinds it offers and in what order, hotkeys by place, recruiting and its
// refusals, cooldowns, readouts and the scan.
#include "tests/game/ui/ui_fixture.h"

namespace rb::test {
namespace {

// The upper bound is excluded: range(0, 6) gives 0 to 5.
std::vector<int> range(int lo, int hi) {
  std::vector<int> v;
  for (int i = lo; i < hi; ++i) v.push_back(i);
  return v;
}

TEST(HeroBar, KindsOfferedBySavedFlags) {
  struct Case {
    const char* what;
    std::function<void(SettingsStore&)> prefs;
    std::vector<int> want;
  };
  // Order matters as much as content. In the first reward case the flags are set as 11, then 7,
  // yet the bar shows 7, 11; the reward then adds 6, 8 and 9, skipping 7 because it already has a
  // button.
  const Case cases[] = {
      {"fresh install: the six basic kinds", nullptr, range(0, 6)},
      {"unlocked kinds follow in catalogue order",
       [](SettingsStore& s) { s.set_int("hero12", 1), s.set_int("hero7", 1), s.set_int("hero3", 1); },
       {0, 1, 2, 3, 4, 5, 7, 12}},
      {"a flag other than 1 unlocks nothing", [](SettingsStore& s) { s.set_int("hero8", 2); }, range(0, 6)},
      {"reward: kinds 6..9 after the unlocked ones",
       [](SettingsStore& s) { s.set_int("hero11", 1), s.set_int("hero7", 1), s.set_int("reward", 1); },
       {0, 1, 2, 3, 4, 5, 7, 11, 6, 8, 9}},
      {"reward 0 adds nothing", [](SettingsStore& s) { s.set_int("reward", 0); }, range(0, 6)},
      {"test mode: every kind in catalogue order", [](SettingsStore& s) { s.set_int("test", 1); }, range(0, 18)},
  };
  for (const Case& c : cases) {
    // The flags are handed to the constructor, so each case needs a new world.
    UiWorld u(c.prefs);
    EXPECT_EQ(u.kinds_in_bar(), c.want) << c.what;
  }
}

TEST(HeroBar, HotkeysFollowPlacesNotKinds) {
  UiWorld u([](SettingsStore& s) { s.set_int("hero9", 1); });
  const auto& keys = u.data().KeyHero;
  for (int place = 0; place < 7; ++place) {
    EXPECT_EQ(u.button(place).Key, keys[size_t(place)]);
    EXPECT_EQ(u.button(place).txt_hero->text, keys[size_t(place)].name);
  }
  EXPECT_EQ(u.button(6).idd, 9);  // kind 9 sits at place 6 and takes the seventh key
  EXPECT_EQ(u.button(3).txt_box->text, std::to_string(u.data().hero_data[3].box));
}

TEST(HeroBar, HotkeysOnlyForPlaces0To28AndWithinTheKeyList) {
  // Test mode fills 18 places from the catalogue; more buttons are placed by hand to reach
  // places past 28, with a key list long enough that only the place rule can refuse them.
  UiWorld u([](SettingsStore& s) { s.set_int("test", 1); });
  auto& keys = const_cast<Scr_GameData&>(u.data()).KeyHero;
  // This copy serves twice: as the reference for the key at place 9, and to put the list back at
  // the end.
  const auto saved = keys;
  // The added names cycle through F1 to F12; index 39, for example, gives 39 % 12 + 1 = 4, so F4.
  for (int i = int(keys.size()); i < 40; ++i) keys.push_back(KeyCode{"F" + std::to_string(i % 12 + 1)});
  // Thirteen more buttons bring the bar to places 0 to 30, which covers the last place with a key,
  // 28, and two beyond it.
  for (int i = 18; i < 31; ++i) {
    GameObject* b = u.w.instantiate("BtnHero", Vec3(0), Quat(1, 0, 0, 0));
    b->transform().set_parent(&u.bar().panel_hero->transform(), false);
  }
  u.step();
  EXPECT_EQ(u.button(28).Key, keys[28]);
  EXPECT_EQ(u.button(29).Key.name, "");
  EXPECT_EQ(u.button(29).txt_hero->text, "");
  EXPECT_EQ(u.button(30).Key.name, "");
  // A key list shorter than the bar: the places past its end go without.
  keys.resize(10);
  // start() is called by hand so that the button picks its key again from the shortened list,
  // where index 12 is past the end.
  u.button(12).start();
  EXPECT_EQ(u.button(12).Key.name, "");
  EXPECT_EQ(u.button(9).Key, saved[9]);
  keys = saved;
}

TEST(HeroBar, KindsWithOnePictureGetOneButton) {
  UiWorld u;
  auto& kinds = const_cast<Scr_GameData&>(u.data()).hero_data;
  // The picture must be shared before addHero(7) runs, since that call compares pictures, not kind
  // numbers. Kind 8 has its own picture and still gets a button.
  kinds[7].objHero = kinds[2].objHero;  // kind 7 now looks like kind 2
  u.bar().addHero(7);
  u.bar().addHero(8);
  EXPECT_EQ(u.kinds_in_bar(), (std::vector<int>{0, 1, 2, 3, 4, 5, 8}));
}

TEST(HeroBar, RecruitSpendsCostAndStartsCooldownOnlyForItsKind) {
  UiWorld u;
  const int cost = u.data().hero_data[1].box;
  Player_Control& p = u.avatar(cost);  // exactly the cost is enough
  u.bar().CreHero(1);
  EXPECT_EQ(p.player_box, 0);
  EXPECT_EQ(u.army(p), 1);
  EXPECT_GT(u.button(1).time, 0);
  EXPECT_TRUE(u.button(1).img_delay->game_object().active_self());
  EXPECT_LE(u.button(0).time, 0);
  // The spending and the cooldown show at once, but the texts are read after a frame has passed.
  u.step();
  EXPECT_EQ(u.bar().txt_max->text, "1/18");
  EXPECT_EQ(u.bar().txt_box->text, "0");
}

TEST(HeroBar, RefusalsCostNothing) {
  UiWorld u;
  // Without a local avatar nothing happens.
  u.bar().CreHero(0);
  u.bar().BtnScan();
  Player_Control& p = u.avatar(1000);
  const int before = p.player_box;
  struct Case {
    const char* what;
    int kind;
  };
  // This recruit succeeds and puts kind 2 on cooldown, which sets up the first refusal below. Kind
  // 14 exists but a fresh bar offers only 0 to 5, while 99 and -1 lie outside the catalogue.
  u.bar().CreHero(2);
  const int after_first = p.player_box;
  EXPECT_EQ(after_first, before - u.data().hero_data[2].box);
  const Case refused[] = {{"cooling down", 2}, {"not in the bar", 14}, {"no such kind", 99}, {"negative", -1}};
  for (const Case& c : refused) {
    u.bar().CreHero(c.kind);
    EXPECT_EQ(p.player_box, after_first) << c.what;
    EXPECT_EQ(u.army(p), 1) << c.what;
  }
  // Kind 0 has not been recruited, so it is not cooling down and the price alone can refuse it.
  p.player_box = u.data().hero_data[0].box - 1;  // one short
  u.bar().CreHero(0);
  EXPECT_EQ(u.army(p), 1);
}

TEST(HeroBar, CapOfEighteenHeroes) {
  UiWorld u;
  Player_Control& p = u.avatar(100000);
  // i % 6 goes round the six basic kinds, three heroes of each, which makes 18.
  for (int i = 0; i < 18; ++i) {
    for (BtnHero* b : u.bar().buttons()) b->time = 0;  // skip the cooldowns
    u.bar().CreHero(i % 6);
  }
  u.step();
  EXPECT_EQ(u.army(p), 18);
  EXPECT_EQ(u.bar().txt_max->text, "18/18");
  const int box = p.player_box;
  // With the cooldowns cleared and plenty of boxes left, only the cap can refuse. Both the direct
  // call and the hotkey must respect it.
  for (BtnHero* b : u.bar().buttons()) b->time = 0;
  u.bar().CreHero(0);
  u.press_key(u.button(0).Key.name);
  EXPECT_EQ(u.army(p), 18);
  EXPECT_EQ(p.player_box, box);
}

TEST(HeroBar, ADismissedHeroFreesItsPlaceFromTheNextFrame) {
  UiWorld u;
  Player_Control& p = u.avatar(100000);
  for (int i = 0; i < 18; ++i) {
    for (BtnHero* b : u.bar().buttons()) b->time = 0;
    u.bar().CreHero(i % 6);
  }
  u.step();
  // Cooldowns are cleared before the refused call, so the refusal comes from the count. A refused
  // call starts no cooldown, which lets the same kind be recruited once the frame has ended.
  for (BtnHero* b : u.bar().buttons()) b->time = 0;
  u.w.destroy(&p.hero->transform().child(0)->game_object());
  u.bar().CreHero(0);  // still counted until the frame ends
  EXPECT_EQ(u.army(p), 18);
  u.step();
  EXPECT_EQ(u.army(p), 17);
  u.bar().CreHero(0);
  EXPECT_EQ(u.army(p), 18);
}

TEST(HeroBar, CooldownFillsDownAndReleases) {
  UiWorld u;
  Player_Control& p = u.avatar(1000);
  const float delay = u.data().hero_data[0].delay;
  // The checks below allow for fixed margins of time and fill; with a very short delay, a single
  // frame would weigh too much against them.
  ASSERT_GT(delay, 0.2f);
  u.bar().CreHero(0);
  BtnHero& b = u.button(0);
  EXPECT_FLOAT_EQ(b.Delaytime, delay);
  u.run(delay / 2);
  // The fill shows the share of the delay still to wait, so halfway through it is about 0.5.
  EXPECT_NEAR(b.img_delay->fill_amount, 0.5f, 0.06f);
  u.bar().CreHero(0);  // still cooling down
  EXPECT_EQ(u.army(p), 1);
  // The extra 0.1 s carries the run past the end of the cooldown despite frame rounding.
  u.run(delay / 2 + 0.1f);
  EXPECT_LE(b.time, 0);
  EXPECT_FALSE(b.img_delay->game_object().active_self());
  u.bar().CreHero(0);
  EXPECT_EQ(u.army(p), 2);
}

TEST(HeroBar, HotkeyRecruitsOncePerPressAndButtonsClick) {
  UiWorld u;
  Player_Control& p = u.avatar(1000);
  const std::string key = u.button(4).Key.name;
  u.w.input().set_key(key, true);
  // The key stays down for a second after the cooldown ends. If recruiting followed the held state
  // instead of the press, a second hero would appear in that time.
  u.run(u.data().hero_data[4].delay + 1);  // held through the cooldown: still one
  u.w.input().set_key(key, false);
  u.step();
  EXPECT_EQ(u.army(p), 1);
  // Only the start of the name is compared, so the instance may carry a suffix after its prefab's
  // name.
  EXPECT_EQ(p.hero->transform().child(0)->game_object().name.find(u.data().hero_data[4].objHero.name()), 0u);
  // A click on the button goes through the UI's pointer path.
  std::string err;
  ASSERT_TRUE(UiService::of(u.w).click(u.button(5).game_object(), err)) << err;
  EXPECT_EQ(u.army(p), 2);
}

TEST(HeroBar, ReadoutsFollowTheAvatar) {
  UiWorld u;
  Player_Control& p = u.avatar(77);
  p.player_score = 1234;
  p.player_hp = 25;
  p.player_hpmax = 100;
  u.step();
  EXPECT_EQ(u.bar().txt_score->text, "1234");
  EXPECT_EQ(u.bar().txt_box->text, "77");
  EXPECT_FLOAT_EQ(u.bar().slider_Hp->value, 0.25f);
  EXPECT_EQ(u.bar().txt_max->text, "0/18");
  u.w.destroy(&p.game_object());
  u.step(2);
  // Once the avatar is destroyed the bar's reference reads as empty, and the texts are no longer
  // rewritten.
  EXPECT_FALSE(u.bar().player);
  EXPECT_EQ(u.bar().txt_score->text, "1234");  // the last values stay
}

TEST(HeroBar, ScanMarksEveryOtherAvatarOnItFor5Seconds) {
  UiWorld u;
  Player_Control& p = u.avatar(19);
  AI_Control& a = u.bot("gust1", Vec3(30, 40, 0));
  AI_Control& b = u.bot("gust2", Vec3(-50, 10, 0));
  u.step();
  auto marks = [&](GameObject& o) {
    int n = 0;
    // Marks already due for destruction are left out, so an expired mark does not count while it
    // waits for the frame to end.
    for (Transform* t : o.transform().children()) n += t->game_object().name == "MakeR" && !t->game_object().destroy_pending();
    return n;
  };
  u.bar().BtnScan();  // 19: not enough
  EXPECT_EQ(p.player_box, 19);
  EXPECT_EQ(marks(a.game_object()), 0);
  // Exactly the price of 20 is enough and leaves 0, while 19 was refused without spending
  // anything.
  p.player_box = 20;
  u.bar().BtnScan();
  EXPECT_EQ(p.player_box, 0);
  EXPECT_EQ(marks(a.game_object()), 1);
  EXPECT_EQ(marks(b.game_object()), 1);
  EXPECT_EQ(marks(p.game_object()), 0);
  for (Transform* t : a.transform().children())
    if (t->game_object().name == "MakeR") {
      // The bots stand away from the origin on purpose. If a mark took its avatar's world position
      // as a local offset, the one on the bot near (30, 40) would sit about 50 units off.
      Vec3 off = t->game_object().transform().position() - a.transform().position();
      EXPECT_LT(glm::length(off), 1e-3f);  // on the avatar, not offset by its position
    }
  // The two runs bracket the five seconds: the mark is still there at 4.8 s and gone by 5.2 s.
  u.run(4.8f);
  EXPECT_EQ(marks(a.game_object()), 1);
  u.run(0.4f);
  EXPECT_EQ(marks(a.game_object()), 0);
}

TEST(HeroBar, ScanButtonIsBoundInTheScene) {
  UiWorld u;
  Player_Control& p = u.avatar(25);
  std::string err;
  // The click goes through the scene's own button rather than calling BtnScan() directly, so 25 -
  // 20 = 5 proves the binding.
  ASSERT_TRUE(UiService::of(u.w).click(*u.bar().btnScan, err)) << err;
  EXPECT_EQ(p.player_box, 5);
}

}  // namespace
}  // namespace rb::test

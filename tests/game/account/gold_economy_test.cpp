// The gold rules on a bare settings store: the first-run grant, the exit conversion's table and
// the purchase.
#include <gtest/gtest.h>

#include <climits>

#include "game/account/gold_economy.h"

using namespace rb;

namespace {

TEST(FirstRunGrant, GivesGoldAndTheBasicKindsOncePerInstallation) {
  MemorySettingsStore s;
  EXPECT_TRUE(gold::first_run_grant(s));
  EXPECT_EQ(s.get_int("gold"), 700);
  EXPECT_EQ(s.get_int("ver"), 1);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.get_int(gold::hero_key(i)), 1) << i;
  EXPECT_FALSE(s.has_key("hero6"));

  // Gold spent down to 0 is not topped up again, because the first grant left "ver" at 1 and that
  // key, not the amount of gold, decides.
  s.set_int("gold", 0);
  EXPECT_FALSE(gold::first_run_grant(s)) << "never repeats";
  EXPECT_EQ(s.get_int("gold"), 0);

  // With "ver" back at 0 the grant runs in full: the 55 is replaced by 700, not raised to 755.
  s.set_int("gold", 55);
  s.set_int("ver", 0);  // by hand
  EXPECT_TRUE(gold::first_run_grant(s));
  EXPECT_EQ(s.get_int("gold"), 700) << "overwrites the old value";
}

TEST(Labels, HeroKeysAndGoldTexts) {
  EXPECT_EQ(gold::hero_key(0), "hero0");
  EXPECT_EQ(gold::hero_key(12), "hero12");
  EXPECT_EQ(gold::label(700), "700G");
  EXPECT_EQ(gold::label(0), "0G");
}

TEST(ExitConversion, OneGoldPerTenScoreAtMostThreeHundred) {
  const struct {
    const char* label;
    int added;
  } cases[] = {
      {"0", 0},      {"9", 0},       {"10", 1},      {"95", 9},     {"2999", 299},
      {"3000", 300}, {"3009", 300},  {"3010", 300},  {"50000", 300}, {"2147483647", 300},
  };
  // Every row starts from 100 gold in a fresh store, so the sum shows that the conversion adds to
  // the gold. A label of "95" holds nine whole tens and ends at 109. "3010" would be worth 301,
  // but the cap keeps it at 300.
  for (auto& c : cases) {
    MemorySettingsStore s;
    Log log;
    s.set_int("gold", 100);
    EXPECT_EQ(gold::exit_conversion(s, c.label, log), c.added) << c.label;
    EXPECT_EQ(s.get_int("gold"), 100 + c.added) << c.label;
    EXPECT_TRUE(log.lines().empty()) << c.label;
  }
}

TEST(ExitConversion, ALabelThatIsNotANumberConvertsAsZeroWithAWarning) {
  // A label is refused as a whole: "12G" gives 0, not the 1 gold that its leading 12 would earn.
  // "99999999999" is made of digits but does not fit 32 bits.
  for (const char* bad : {"", "abc", "12G", "1.5", "99999999999", "--3"}) {
    MemorySettingsStore s;
    Log log;
    s.set_int("gold", 40);
    EXPECT_EQ(gold::exit_conversion(s, bad, log), 0) << bad;
    EXPECT_EQ(s.get_int("gold"), 40) << bad;
    ASSERT_EQ(log.lines().size(), 1u) << bad;
    EXPECT_EQ(log.lines()[0].level, LogLevel::warning);
  }
}

TEST(ExitConversion, GoldSaturatesAtTheThirtyTwoBitMaximum) {
  MemorySettingsStore s;
  Log log;
  // 5000 score is worth 300 gold and there is room for 100, so a plain addition would overflow.
  // The second conversion starts at the maximum and has to stay there.
  s.set_int("gold", INT_MAX - 100);
  gold::exit_conversion(s, "5000", log);
  EXPECT_EQ(s.get_int("gold"), INT_MAX);
  gold::exit_conversion(s, "5000", log);
  EXPECT_EQ(s.get_int("gold"), INT_MAX);
}

TEST(ScoreLabel, ReadsAsADecimalThirtyTwoBitInteger) {
  EXPECT_EQ(gold::parse_score("120"), 120);
  EXPECT_EQ(gold::parse_score(" 120 "), 120);
  EXPECT_EQ(gold::parse_score("+7"), 7);
  EXPECT_EQ(gold::parse_score("-20"), -20);
  EXPECT_EQ(gold::for_score(-20), 0) << "a negative score is worth nothing";
  EXPECT_FALSE(gold::parse_score("2147483648"));
  EXPECT_FALSE(gold::parse_score("0x10"));
}

TEST(Purchase, PaysWhenGoldCoversThePriceAndNeverGoesNegative) {
  MemorySettingsStore s;
  s.set_int("gold", 300);
  EXPECT_EQ(gold::buy(s, 7, 301), gold::Purchase::too_little_gold);
  EXPECT_EQ(s.get_int("gold"), 300);
  EXPECT_FALSE(gold::owned_in_shop(s, 7));

  EXPECT_EQ(gold::buy(s, 7, 300), gold::Purchase::bought) << "equal is enough";
  EXPECT_EQ(s.get_int("gold"), 0);
  EXPECT_TRUE(gold::unlocked(s, 7));

  // Ownership is checked before the price: the gold is 0 and the price is 0, so the kind would be
  // affordable, yet the answer is already_owned.
  EXPECT_EQ(gold::buy(s, 7, 0), gold::Purchase::already_owned);
  EXPECT_EQ(gold::buy(s, 8, 0), gold::Purchase::bought) << "a free kind costs nothing";
}

TEST(Purchase, AHeroKeyOfTwoIsOwnedInTheShopButNotUnlocked) {
  MemorySettingsStore s;
  // The two questions read the same key differently: 2 counts as owned in the shop, but not as
  // unlocked. The purchase follows the shop's reading, so the 100 gold is not taken.
  s.set_int("hero9", 2);
  s.set_int("gold", 5000);
  EXPECT_TRUE(gold::owned_in_shop(s, 9));
  EXPECT_FALSE(gold::unlocked(s, 9));
  EXPECT_EQ(gold::buy(s, 9, 100), gold::Purchase::already_owned);
  EXPECT_EQ(s.get_int("gold"), 5000);
}

}  // namespace

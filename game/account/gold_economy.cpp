/*
 * Applies the gold rules to the settings store: the first-run grant, match score turned into gold,
 * and shop purchases. The store holds all the state, under "gold", "ver" and one hero_key() per
 * kind. A match exit passes through parse_score(), for_score() and add() in turn.
 */
#include "game/account/gold_economy.h"

#include <charconv>
#include <climits>

namespace rb::gold {

std::string hero_key(int kind) { return "hero" + std::to_string(kind); }

std::string label(int gold) { return std::to_string(gold) + "G"; }

bool first_run_grant(SettingsStore& store) {
  // A non-zero "ver" marks the grant as done, so a later call cannot reset the gold.
  if (store.get_int("ver") != 0) return false;
  store.set_int("gold", kFirstRunGold);
  store.set_int("ver", 1);
  for (int i = 0; i < kBasicKinds; ++i) store.set_int(hero_key(i), 1);
  return true;
}

int for_score(int score) {
  if (score >= 3010) return kMaxPerMatch;
  if (score <= 0) return 0;
  // Division drops the remainder: 47 gives 4, and 3009 gives 300.
  return score / 10;
}

int add(int gold, int amount) {
  // Added in the wider type, so a sum past either int limit is clamped instead of overflowing.
  long long sum = static_cast<long long>(gold) + amount;
  if (sum > INT_MAX) return INT_MAX;
  if (sum < INT_MIN) return INT_MIN;
  return static_cast<int>(sum);
}

std::optional<int> parse_score(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // "+12" reads as 12, as a decimal parse would
  int v = 0;
  auto [end, ec] = std::from_chars(first, last, v);
  // Refuses a lone "+", trailing text as in "12a", and values outside int.
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return v;
}

int exit_conversion(SettingsStore& store, std::string_view score_label, Log& log) {
  std::optional<int> s = parse_score(score_label);
  if (!s) {
    log.warning("Exit: the score label '" + std::string(score_label) + "' is not a number; it converts as 0 gold");
    s = 0;
  }
  int g = store.get_int("gold");
  int credit = for_score(*s);
  store.set_int("gold", add(g, credit));
  // The real change, which is less than the credit if add() clamped.
  return store.get_int("gold") - g;
}

bool owned_in_shop(const SettingsStore& store, int kind) { return store.get_int(hero_key(kind)) != 0; }

// Stricter than owned_in_shop(): a stored 2 counts as owned but not unlocked.
bool unlocked(const SettingsStore& store, int kind) { return store.get_int(hero_key(kind)) == 1; }

Purchase buy(SettingsStore& store, int kind, int price) {
  if (owned_in_shop(store, kind)) return Purchase::already_owned;
  int g = store.get_int("gold");
  // Gold equal to the price is enough: 700 buys at 700 and leaves 0. A refusal writes nothing.
  if (g < price) return Purchase::too_little_gold;
  store.set_int(hero_key(kind), 1);
  store.set_int("gold", g - price);
  return Purchase::bought;
}

}  // namespace rb::gold

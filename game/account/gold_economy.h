// Gold: the persistent currency in the saved key "gold", with the unlock flags "hero<i>".
//
// Earned once by the first-run grant and by converting score when the player exits a match (one
// gold per 10 score, at most 300 a match); spent in the lobby's hero shop. These are the rules
// alone, on a settings store; the lobby and the match room call them and show the results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/world.h"

namespace rb::gold {

constexpr int kFirstRunGold = 700;
constexpr int kMaxPerMatch = 300;
constexpr int kBasicKinds = 6;  // kinds 0..5 come with the first-run grant

// "hero" followed by the catalogue index in plain decimal: 12 -> "hero12".
std::string hero_key(int kind);
// The gold label and the shop prices: 700 -> "700G".
std::string label(int gold);

// Runs once per installation (while "ver" reads 0): 700 gold, "ver" 1 and kinds 0..5 unlocked.
// Returns whether it ran.
bool first_run_grant(SettingsStore& store);

// The gold a match score is worth: score / 10 truncated, 300 from a score of 3010 up (and so from
// 3000 already, by the truncation). A negative score is worth nothing.
int for_score(int score);
// Adds without passing the 32-bit maximum: gold that would overflow stays at the maximum.
int add(int gold, int amount);

// The score label read as a decimal 32-bit integer; empty for anything else (blank, letters,
// out of range).
std::optional<int> parse_score(std::string_view text);

// The exit conversion: credits the score shown in the hero bar's label to "gold". A label that
// is not a decimal integer converts as 0, with a warning line. Returns the gold added.
int exit_conversion(SettingsStore& store, std::string_view score_label, Log& log);

// Unlocked as the shop sees it (any value but 0) and as the hero bar and the account see it
// (exactly 1).
bool owned_in_shop(const SettingsStore& store, int kind);
bool unlocked(const SettingsStore& store, int kind);

enum class Purchase { bought, already_owned, too_little_gold };
// The shop's purchase of `kind` at `price`: unlocks and pays when gold covers the price (equal is
// enough); an owned kind or too little gold changes nothing.
Purchase buy(SettingsStore& store, int kind, int price);

}  // namespace rb::gold

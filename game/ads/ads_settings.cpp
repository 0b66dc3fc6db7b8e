/*
 * Reads string settings from the project and passes the game id to the advertising service, as an
 * empty string when unset.
 */
#include "game/ads/ads_settings.h"

#include "platform/ads/advertisement.h"

namespace rb::ads_settings {

std::string setting(const World& w, const char* key) {
  auto it = w.project().settings.find(key);
  if (it == w.project().settings.end() || !it->second.is_string()) return "";
  return it->second.get<std::string>();
}

void initialise_ads(World& w) { ads::Advertisement::of(w).initialize(game_id(w)); }

}  // namespace rb::ads_settings

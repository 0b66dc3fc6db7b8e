// Build settings of the advertising subsystem, from content/project.json "settings": the game's
// identifier at the advertising service and the two store page addresses.
#pragma once

#include <string>

#include "platform/core/world.h"

namespace rb::ads_settings {

std::string setting(const World& w, const char* key);  // "" when unset or not a string
inline std::string game_id(const World& w) { return setting(w, "ads_game_id"); }
inline std::string store_url_android(const World& w) { return setting(w, "store_url_android"); }
inline std::string store_url_ios(const World& w) { return setting(w, "store_url_ios"); }

// Initialises the world's advertising service with the build's game id (the lobby and the match
// room both do it on their first frame).
void initialise_ads(World& w);

}  // namespace rb::ads_settings

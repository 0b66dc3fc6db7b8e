// SDL key codes to the symbolic key names game code and content use ("A", "Alpha1", "Escape").
#pragma once

#include <string>

namespace rb::app {

// "" for keys the game has no name for. The phone's back button reads as "Escape".
std::string key_name(int sdl_keycode);

}  // namespace rb::app

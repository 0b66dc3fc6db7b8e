/*
 * Turns a key code into a name by range arithmetic for letters, digits and function keys, and by a
 * switch for the rest. SdlBackend::poll_events drops a key whose name comes back empty.
 */
#include "platform/app/sdl/key_names.h"

#include <SDL2/SDL_keycode.h>

namespace rb::app {

std::string key_name(int k) {
  // SDL gives letter keys their lower-case ASCII codes, so the offset from SDLK_a picks the
  // capital: SDLK_c is 2 past SDLK_a and gives "C".
  if (k >= SDLK_a && k <= SDLK_z) return std::string(1, static_cast<char>('A' + (k - SDLK_a)));
  if (k >= SDLK_0 && k <= SDLK_9) return "Alpha" + std::string(1, static_cast<char>('0' + (k - SDLK_0)));
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return "Keypad" + std::string(1, static_cast<char>('1' + (k - SDLK_KP_1)));
  // SDL numbers keypad 0 after keypad 9, so it cannot join the range above.
  if (k == SDLK_KP_0) return "Keypad0";
  if (k >= SDLK_F1 && k <= SDLK_F12) return "F" + std::to_string(k - SDLK_F1 + 1);
  switch (k) {
    case SDLK_SPACE: return "Space";
    case SDLK_ESCAPE: return "Escape";
    case SDLK_AC_BACK: return "Escape";
    case SDLK_RETURN: return "Return";
    // Shares its name with the main Return key, so callers cannot tell the two apart.
    case SDLK_KP_ENTER: return "Return";
    case SDLK_TAB: return "Tab";
    case SDLK_BACKSPACE: return "Backspace";
    case SDLK_LSHIFT: return "LeftShift";
    case SDLK_RSHIFT: return "RightShift";
    case SDLK_LCTRL: return "LeftControl";
    case SDLK_RCTRL: return "RightControl";
    case SDLK_LALT: return "LeftAlt";
    case SDLK_RALT: return "RightAlt";
    case SDLK_UP: return "UpArrow";
    case SDLK_DOWN: return "DownArrow";
    case SDLK_LEFT: return "LeftArrow";
    case SDLK_RIGHT: return "RightArrow";
    case SDLK_MINUS: return "Minus";
    case SDLK_EQUALS: return "Equals";
    case SDLK_COMMA: return "Comma";
    case SDLK_PERIOD: return "Period";
    case SDLK_SLASH: return "Slash";
    case SDLK_SEMICOLON: return "Semicolon";
    case SDLK_QUOTE: return "Quote";
    case SDLK_LEFTBRACKET: return "LeftBracket";
    case SDLK_RIGHTBRACKET: return "RightBracket";
    case SDLK_BACKQUOTE: return "BackQuote";
    case SDLK_BACKSLASH: return "Backslash";
    case SDLK_DELETE: return "Delete";
    case SDLK_HOME: return "Home";
    case SDLK_END: return "End";
    case SDLK_PAGEUP: return "PageUp";
    case SDLK_PAGEDOWN: return "PageDown";
    case SDLK_INSERT: return "Insert";
    default: return "";
  }
}

}  // namespace rb::app

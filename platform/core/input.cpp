#include "platform/core/input.h"

#include <cmath>

#include "platform/core/content.h"

namespace rb {

namespace {
// "Mouse0".."Mouse7" name the mouse buttons among the keys (0 left, 1 right, 2 middle); -1 otherwise.
int mouse_button_of(std::string_view key) {
  if (key.size() == 6 && key.substr(0, 5) == "Mouse" && key[5] >= '0' && key[5] <= '7') return key[5] - '0';
  return -1;
}
}  // namespace

void Input::configure(const ProjectSettings& p) { project_ = &p; }

void Input::set_key(std::string_view key, bool down) {
  // Mouse buttons have one state however they are pressed, so a button bound to "Mouse0" sees
  // the window's clicks and a press by name alike.
  if (const int b = mouse_button_of(key); b >= 0) return set_mouse_button(b, down);
  std::string k(key);
  bool held = held_.count(k) > 0;
  if (down && !held) {
    held_.insert(k);
    went_down_.insert(k);
    repeat_key(k);
  } else if (!down && held) {
    held_.erase(k);
    went_up_.insert(k);
  }
}

void Input::repeat_key(std::string_view key) {
  if (mouse_button_of(key) >= 0 || !get_key(key)) return;
  typed_.push_back(Typed{std::string(key), "", get_key("LeftControl") || get_key("RightControl"),
                         get_key("LeftShift") || get_key("RightShift")});
}

void Input::add_text(std::string_view utf8) {
  if (!utf8.empty()) typed_.push_back(Typed{"", std::string(utf8)});
}

void Input::set_axis_override(std::string_view axis, float v) {
  if (std::isnan(v))
    axis_override_.erase(std::string(axis));
  else
    axis_override_[std::string(axis)] = v < -1 ? -1 : v > 1 ? 1 : v;
}

void Input::set_mouse_button(int b, bool down) {
  if (b < 0 || b > 7) return;
  unsigned bit = 1u << b;
  if (down && !(mouse_held_ & bit)) mouse_down_ |= bit;
  if (!down && (mouse_held_ & bit)) mouse_up_ |= bit;
  if (down) mouse_held_ |= bit;
  else mouse_held_ &= ~bit;
}

void Input::set_joystick(std::string_view name, float x, float y, bool touched) {
  float len = std::sqrt(x * x + y * y);
  if (len > 1) x /= len, y /= len, len = 1;
  joysticks_[std::string(name)] = JoystickState{touched, x, y, touched ? len : 0.0f};
  if (!touched) joysticks_[std::string(name)] = JoystickState{};
}

void Input::end_frame() {
  went_down_.clear();
  went_up_.clear();
  mouse_down_ = mouse_up_ = 0;
  typed_.clear();
}

bool Input::get_key(std::string_view key) const {
  if (const int b = mouse_button_of(key); b >= 0) return (mouse_held_ >> b) & 1u;
  return held_.find(key) != held_.end();
}
bool Input::get_key_down(std::string_view key) const {
  if (const int b = mouse_button_of(key); b >= 0) return (mouse_down_ >> b) & 1u;
  return went_down_.find(key) != went_down_.end();
}
bool Input::get_key_up(std::string_view key) const {
  if (const int b = mouse_button_of(key); b >= 0) return (mouse_up_ >> b) & 1u;
  return went_up_.find(key) != went_up_.end();
}

bool Input::any_key_of(std::string_view button, bool (Input::*test)(std::string_view) const) const {
  if (project_)
    for (auto& b : project_->buttons)
      if (b.name == button)
        for (auto& k : b.keys)
          if ((this->*test)(k)) return true;
  return false;
}

bool Input::get_button(std::string_view button) const { return any_key_of(button, &Input::get_key); }
bool Input::get_button_down(std::string_view button) const { return any_key_of(button, &Input::get_key_down); }

float Input::get_axis(std::string_view axis) const {
  if (auto it = axis_override_.find(axis); it != axis_override_.end()) return it->second;
  if (!project_) return 0;
  for (auto& a : project_->axes) {
    if (a.name != axis) continue;
    float v = 0;
    if (get_key(a.positive) || (!a.alt_positive.empty() && get_key(a.alt_positive))) v += 1;
    if (get_key(a.negative) || (!a.alt_negative.empty() && get_key(a.alt_negative))) v -= 1;
    return v;
  }
  return 0;
}

bool Input::get_mouse_button(int b) const { return b >= 0 && b < 8 && (mouse_held_ >> b) & 1u; }
bool Input::get_mouse_button_down(int b) const { return b >= 0 && b < 8 && (mouse_down_ >> b) & 1u; }

JoystickState Input::joystick(std::string_view name) const {
  auto it = joysticks_.find(name);
  return it == joysticks_.end() ? JoystickState{} : it->second;
}

bool Input::is_known_key(std::string_view key) {
  static const char* named[] = {"Space", "Escape", "Return", "Tab", "Backspace", "LeftShift", "RightShift",
                                "LeftControl", "RightControl", "LeftAlt", "RightAlt", "UpArrow", "DownArrow",
                                "LeftArrow", "RightArrow", "Mouse0", "Mouse1", "Mouse2", "F1", "F2", "F3",
                                "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Minus", "Equals",
                                "Comma", "Period", "Slash", "Semicolon", "Quote", "LeftBracket", "RightBracket",
                                "BackQuote", "Backslash", "Delete", "Home", "End", "PageUp", "PageDown", "Insert"};
  if (key.size() == 1 && key[0] >= 'A' && key[0] <= 'Z') return true;
  if (key.size() == 6 && key.substr(0, 5) == "Alpha" && key[5] >= '0' && key[5] <= '9') return true;
  if (key.size() == 7 && key.substr(0, 6) == "Keypad" && key[6] >= '0' && key[6] <= '9') return true;
  for (auto* n : named)
    if (key == n) return true;
  return false;
}

}  // namespace rb

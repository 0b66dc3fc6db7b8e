// Input of one device: keys, named buttons and axes (from content/project.json), the mouse pointer,
// touches and on-screen joysticks by name. The window backend or the automation feed it; game code
// reads it. "Went down" / "went up" hold for the one frame after the change.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/math.h"

namespace rb {

struct ProjectSettings;

struct Touch {
  int id = 0;
  Vec2 position;  // pixels, origin bottom-left
  enum Phase { began, moved, stationary, ended } phase = began;
};

// The model of an on-screen joystick: where the knob is, as the game reads it.
struct JoystickState {
  bool touched = false;
  float x = 0, y = 0;   // each in [-1, 1]
  float distance = 0;   // knob distance from the centre as a fraction of the radius, [0, 1]
};

// One press of a key or one piece of typed text, in the order the user made them: what a focused
// text field takes (however many come between two frames). `ctrl` and `shift`: held at the press.
struct Typed {
  std::string key;   // "" for text
  std::string text;  // UTF-8, "" for a key press
  bool ctrl = false, shift = false;
};

class Input {
 public:
  void configure(const ProjectSettings& p);

  // Feeding (backend / automation). Key names are symbolic: "A", "Alpha1", "Space", "Escape", ...
  // "Mouse0".."Mouse2" are the mouse buttons (left, right, middle): one state with set_mouse_button.
  void set_key(std::string_view key, bool down);
  void set_axis_override(std::string_view axis, float v);  // fixes an axis value, NaN clears
  void set_mouse(Vec2 pos) { mouse_ = pos; }
  void set_mouse_button(int b, bool down);
  void set_touches(std::vector<Touch> t) { touches_ = std::move(t); }
  void set_joystick(std::string_view name, float x, float y, bool touched);
  // A held key repeating (the OS's auto-repeat): one more press for text fields, no state change.
  void repeat_key(std::string_view key);
  // Text the user typed (text entry must be on), in order with the key presses.
  void add_text(std::string_view utf8);
  // Called by the frame loop once per frame, after the game has read this frame's input.
  void end_frame();

  // Reading (game code).
  bool get_key(std::string_view key) const;
  bool get_key_down(std::string_view key) const;
  bool get_key_up(std::string_view key) const;
  bool get_button(std::string_view button) const;
  bool get_button_down(std::string_view button) const;
  float get_axis(std::string_view axis) const;
  Vec2 mouse_position() const { return mouse_; }
  bool get_mouse_button(int b) const;
  bool get_mouse_button_down(int b) const;
  const std::vector<Touch>& touches() const { return touches_; }
  JoystickState joystick(std::string_view name) const;
  bool any_key_down() const { return !went_down_.empty(); }
  // This frame's key presses and typed text, in order (cleared by end_frame).
  const std::vector<Typed>& typed() const { return typed_; }

  static bool is_known_key(std::string_view key);

 private:
  bool any_key_of(std::string_view button, bool (Input::*test)(std::string_view) const) const;
  const ProjectSettings* project_ = nullptr;
  std::set<std::string, std::less<>> held_, went_down_, went_up_;
  std::map<std::string, float, std::less<>> axis_override_;
  std::map<std::string, JoystickState, std::less<>> joysticks_;
  Vec2 mouse_{0, 0};
  unsigned mouse_held_ = 0, mouse_down_ = 0, mouse_up_ = 0;
  std::vector<Touch> touches_;
  std::vector<Typed> typed_;
};

}  // namespace rb

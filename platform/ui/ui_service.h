// The UI of one world: lays out every canvas, draws it (after the cameras, batched like the rest),
// and routes pointer and touch input to the topmost widget. A press that lands on the UI belongs
// to the UI: game code asks pointer_over_ui / touch_on_ui before steering with it.
//
// Input is taken from the world's Input at the very start of each frame (the service's first
// hook), so clicks run before any game update sees the same press. Key presses and typed text come
// through the Input too, in the order the user made them, however many arrive between two frames
// (text_input() types at once, for callers outside the frame); the app is asked to show or hide
// text entry (the on-screen keyboard on touch devices) through the hook it installs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace rb {

namespace render {
class Renderer;
}

class UiService : public Service {
 public:
  static UiService& of(World& w);
  // Runs before a button's own listeners on every click (the game's click sound).
  std::function<void(Button&)> on_button_click;
  ~UiService() override;

  void net_dispatch() override;  // first hook of the frame: pointer, touches, keys for the focused field
  void text_input(std::string_view utf8);
  void set_text_input_hook(std::function<void(bool on)> hook) { text_hook_ = std::move(hook); }

  bool pointer_over_ui() const { return mouse_on_ui_; }   // the mouse is over (or pressed on) a UI element
  bool touch_on_ui(int touch_id) const;                  // that touch began on the UI
  InputField* focused_field() const { return focused_.get(); }

  // Automation: presses and releases the pointer at the centre of the object's rectangle, through
  // the same hit test as a real click. Fails, saying why, when the object is hidden, has no
  // clickable widget, or something else lies on top of it.
  bool click(GameObject& obj, std::string& error);

  // Lays every canvas out now (done each frame before input and before drawing).
  void layout();
  // The topmost raycast target at a screen pixel (origin bottom-left), or null.
  GameObject* hit(Vec2 screen_px) const;
  // Screen rectangle of an object after layout (pixels, origin bottom-left).
  render::Rect screen_rect(const GameObject& o) const;

  void add(Canvas* c) { canvases_.push_back(c); }
  void remove(Canvas* c);

 private:
  struct Pointer {
    int id;
    Ref<GameObject> pressed;  // the widget object the press started on
    bool on_ui = false;
  };
  void draw(render::Renderer& r, glm::ivec2 screen);
  void edit_key(InputField& f, const Typed& t);
  void press(Pointer& p, Vec2 px);
  void drag(Pointer& p, Vec2 px);
  void release(Pointer& p, Vec2 px);
  void focus(InputField* f);
  Canvas* canvas_of(const GameObject& o) const;
  std::vector<Canvas*> sorted_screen_canvases() const;
  // Expanded dropdown lists: option rectangles in canvas units.
  bool hit_dropdown_list(Vec2 px, Dropdown*& dd, int& option) const;

  World* world_ = nullptr;
  std::vector<Canvas*> canvases_;
  std::vector<Pointer> touches_;
  Pointer mouse_{-1, {}, false};
  bool mouse_on_ui_ = false;
  bool mouse_was_down_ = false;
  Ref<InputField> focused_;
  std::function<void(bool)> text_hook_;
  int overlay_screen_ = 0;
};

}  // namespace rb

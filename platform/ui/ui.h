// The UI of one world: pointer and touch routing, focus, layout, hit testing and drawing.
//
// Each frame, before any update runs, the UI lays out its canvases (layout groups, slider fills)
// and routes the pointers: the mouse and every finger. A pointer going down goes to the topmost
// widget under it (the highest canvas sort order, then the last drawn), which keeps it until
// release. Game code asks `UI::pointer_over_ui(finger)` before steering with a touch or the
// mouse, so a touch that lands on a button or the joystick does not also aim or move the avatar.
//
// Everything here works without a GPU: tests and the automation lay out, hit test and click
// headless. Drawing goes through the renderer's DrawList: `draw_screen` fills a list in screen
// pixels for the screen canvases, `draw_world` adds world canvases to the arena's list, and the
// service's render hook draws the screen canvases over the frame when the world has a backend.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/world.h"
#include "platform/render/draw_list.h"
#include "platform/ui/canvas.h"
#include "platform/ui/graphic.h"
#include "platform/ui/selectable.h"

namespace rb {

namespace render {
class Font;
class Atlas;
class Renderer;
}  // namespace render

class InputField;

class UI : public Service {
 public:
  static UI& of(World& w);  // created on first use (a canvas creates it when it wakes)
  ~UI() override;

  // True while pointer `finger` (-1: the mouse) is over a widget that catches the pointer, or is
  // held by a widget it went down on. False when the world has no UI.
  static bool pointer_over_ui(int finger = -1);
  bool over_ui(int pointer) const;

  // The screen the canvases scale to, pixels. Default: the backend's drawable size, else 1280x720.
  void set_screen_size(Vec2 px) { screen_override_ = px; }
  Vec2 screen_size() const;

  // Lays out every canvas now (the frame does it by itself before updates).
  void layout();
  // Topmost graphic catching the pointer at a screen point, and the widget that takes it.
  Graphic* hit_test(Vec2 screen_px) const;
  Selectable* handler_at(Vec2 screen_px) const;
  // The object's rectangle on screen, pixels (screen canvases).
  UIRectF screen_rect(const GameObject& go) const;

  // A click through the same path as the pointer: at the widget's centre, refused when another
  // widget covers it there. Returns "" on success, otherwise why it did not click.
  std::string click(GameObject& go);

  // Typed text for the focused input field (the backend's text events, or automation).
  void type_text(std::string_view utf8);
  InputField* focused_field() const;
  void set_focused_field(InputField* f);

  // Drawing. The font and atlas default to the UI's own, loaded on first draw from the renderer.
  void set_resources(render::Font* font, const render::Atlas* atlas) { font_ = font, atlas_ = atlas; }
  void draw_screen(render::DrawList& list);
  void draw_world(render::DrawList& list);
  void set_auto_render(bool on) { auto_render_ = on; }

  // Canvases register themselves.
  void add_canvas(Canvas* c);
  void remove_canvas(Canvas* c);
  // Live canvases, back to front.
  std::vector<Canvas*> canvases() const;

  // Service hooks.
  void net_dispatch() override;  // frame start: layout and pointer routing
  void render() override;

  explicit UI(World& w);

 private:
  struct Press {
    Ref<Selectable> handler;
    bool over_ui = false;
    Vec2 last{0, 0};
  };
  void route_pointers();
  void pointer_began(int id, Vec2 pos);
  void pointer_moved(int id, Vec2 pos);
  void pointer_ended(int id, Vec2 pos, bool cancelled);
  PointerEvent make_event(int id, Vec2 pos, const Component* c) const;
  void ensure_resources(render::Renderer& r);
  void draw_canvas(Canvas& c, UIDraw& d);

  World& world_;
  std::vector<Ref<Canvas>> canvases_;
  std::map<int, Press> presses_;
  std::map<int, bool> over_;  // pointers seen this frame and whether they are over UI
  Ref<Selectable> hovered_;
  Ref<Component> focused_;
  bool mouse_was_down_ = false;
  Vec2 screen_override_{0, 0};
  render::Font* font_ = nullptr;
  const render::Atlas* atlas_ = nullptr;
  std::unique_ptr<render::Font> own_font_;
  std::unique_ptr<render::Atlas> own_atlas_;
  bool resources_tried_ = false;
  bool auto_render_ = true;
  render::DrawList screen_list_;
};

class Automation;
// The automation commands of the UI: {"cmd":"click","path":P} (or "id"), {"cmd":"type","text":T}
// into the focused field, and {"cmd":"ui","path":P} (a widget's screen rectangle and state).
void register_ui_commands(Automation& a);

}  // namespace rb

// The browser backend: the page's canvas "#canvas" with a WebGL 2 context, the page's mouse,
// touch, keyboard and visibility events turned into InputEvents, and the frame loop on the
// browser's animation frames.
//
// Sizes: the canvas is laid out by the page (CSS pixels); its drawing buffer follows the layout
// times the device pixel ratio (capped at 2), checked every frame, so a resize, a rotation or a
// zoom reaches the game as one resize event. Positions are drawing-buffer pixels from the bottom.
//
// Text entry goes through a hidden input element of the page (#textin): focusing it brings up a
// phone's on-screen keyboard, and what the user types there arrives as text events.
#pragma once

#include <deque>
#include <functional>

#include "platform/app/sdl/backend.h"

namespace rb::app {

class WebBackend final : public Backend {
 public:
  WebBackend();
  ~WebBackend() override;
  const char* name() const override { return "web"; }
  bool open(const BackendConfig& cfg, std::string* error = nullptr) override;
  void poll_events(std::vector<InputEvent>& out) override;
  render::Renderer& renderer() override { return *renderer_; }
  glm::ivec2 drawable_size() const override { return drawable_; }
  glm::ivec2 window_size() const override { return css_; }
  void present() override {}  // the browser shows the frame when the animation frame returns
  double pace() override;
  double now() const override;
  void set_vsync(bool on) override { vsync_ = on; }
  bool vsync() const override { return vsync_; }
  void set_fullscreen(bool on) override;
  bool fullscreen() const override;
  // A new tab that gets no handle on this page (noopener).
  bool open_url(std::string_view url) override;
  void start_text_input() override;
  void stop_text_input() override;
  bool text_input_active() const override { return text_input_; }
  // A phone or tablet browser: the page's main pointer is coarse (a finger).
  bool touch_screen() const override;
  void set_render_scale(float scale) override { render_scale_ = scale < 0.5f ? 0.5 : scale > 1 ? 1.0 : scale; }

  // Called on every animation frame: whether a game frame is due. With vsync on, every frame of
  // the display; with it off and a target rate set, the frames that keep that rate on average.
  bool frame_due(double now_seconds);

  // Page side (the browser's event handlers).
  void push(InputEvent e) { queue_.push_back(std::move(e)); }
  glm::vec2 to_drawable(double css_x, double css_y) const;
  bool paused() const { return paused_; }
  void set_paused(bool p);
  // Runs one game frame at once (set by the frame loop). A page going into the background gets no
  // more animation frames, so its pause is handled, and sent to the room, before the page hides.
  std::function<void()> run_frame_now;

 private:
  void update_size(bool report);

  std::unique_ptr<render::Renderer> renderer_;
  int context_ = 0;
  std::deque<InputEvent> queue_;
  glm::ivec2 css_{0}, drawable_{0};
  double ratio_ = 1;
  double render_scale_ = 1;  // of the device pixel ratio (the quality setting)
  bool vsync_ = true, text_input_ = false, paused_ = false;
  double last_frame_ = 0, next_due_ = 0;
};

// The same names as the desktop's for the keys of a KeyboardEvent.code ("KeyA" -> "A").
std::string web_key_name(std::string_view code);

}  // namespace rb::app

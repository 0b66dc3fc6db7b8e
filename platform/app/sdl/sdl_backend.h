// SDL2 desktop backend: a resizable high-DPI window with an OpenGL ES 3.0 context (through EGL,
// as on phones), vsync or paced frames, and SDL's events turned into InputEvents.
// F11 and Alt+Enter toggle fullscreen (the key events are still reported).
#pragma once

#include "platform/app/sdl/backend.h"

struct SDL_Window;

namespace rb::app {

class SdlBackend final : public Backend {
 public:
  SdlBackend() = default;
  ~SdlBackend() override;
  const char* name() const override { return "sdl"; }
  bool open(const BackendConfig& cfg, std::string* error = nullptr) override;
  void poll_events(std::vector<InputEvent>& out) override;
  render::Renderer& renderer() override { return *renderer_; }
  glm::ivec2 drawable_size() const override;
  glm::ivec2 window_size() const override;
  void present() override;
  double pace() override;
  double now() const override;
  void set_vsync(bool on) override;
  bool vsync() const override { return vsync_; }
  void set_fullscreen(bool on) override;
  bool fullscreen() const override { return fullscreen_; }
  bool open_url(std::string_view url) override;
  void start_text_input() override;
  void stop_text_input() override;
  bool text_input_active() const override;
  bool paused() const { return paused_; }

 private:
  void close();
  bool open_with(const BackendConfig& cfg, bool egl, std::string* error);
  glm::vec2 to_drawable(float wx, float wy) const;

  SDL_Window* window_ = nullptr;
  void* context_ = nullptr;
  std::unique_ptr<render::Renderer> renderer_;
  bool vsync_ = true, fullscreen_ = false, paused_ = false, sdl_up_ = false;
  double last_frame_ = 0;
  double next_deadline_ = 0;
};

}  // namespace rb::app

// The backend without a window: the null renderer, a fixed drawable size, and events that tests
// and automation push in. Pacing never sleeps; the world's clock is driven by hand.
#pragma once

#include <deque>

#include "platform/app/sdl/backend.h"

namespace rb::app {

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();
  const char* name() const override { return "headless"; }
  bool open(const BackendConfig& cfg, std::string* error = nullptr) override;
  void poll_events(std::vector<InputEvent>& out) override;
  render::Renderer& renderer() override { return *renderer_; }
  glm::ivec2 drawable_size() const override { return size_; }
  glm::ivec2 window_size() const override { return size_; }
  void present() override {}
  double pace() override;
  double now() const override;
  void set_vsync(bool on) override { vsync_ = on; }
  bool vsync() const override { return vsync_; }
  void set_fullscreen(bool on) override { fullscreen_ = on; }
  bool fullscreen() const override { return fullscreen_; }
  // Headless runs never start a browser: the address is logged by the caller and refused here.
  bool open_url(std::string_view url) override;
  void start_text_input() override { text_input_ = true; }
  void stop_text_input() override { text_input_ = false; }
  bool text_input_active() const override { return text_input_; }

  // Test side: events delivered by the next poll_events; resize changes the drawable size.
  void push_event(InputEvent e);
  const std::vector<std::string>& opened_urls() const { return opened_; }

 private:
  std::unique_ptr<render::Renderer> renderer_;
  glm::ivec2 size_{1280, 720};
  std::deque<InputEvent> queue_;
  std::vector<std::string> opened_;
  double last_ = 0;
  bool vsync_ = false, fullscreen_ = false, text_input_ = false;
};

}  // namespace rb::app

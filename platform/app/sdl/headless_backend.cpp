/*
 * Hands queued events to the caller and measures frame time on the steady clock. push_event fills
 * a queue that poll_events empties in order, and a resize or quit takes effect only at that point.
 */
#include "platform/app/sdl/headless_backend.h"

#include <chrono>

namespace rb::app {

HeadlessBackend::HeadlessBackend() : renderer_(render::make_null_renderer()) {}

bool HeadlessBackend::open(const BackendConfig& cfg, std::string*) {
  // Zero or negative sizes fall back to 1280 by 720, each dimension on its own.
  size_ = {cfg.width > 0 ? cfg.width : 1280, cfg.height > 0 ? cfg.height : 720};
  vsync_ = cfg.vsync;
  fullscreen_ = cfg.fullscreen;
  target_fps_ = cfg.target_frame_rate;
  last_ = now();
  return true;
}

void HeadlessBackend::poll_events(std::vector<InputEvent>& out) {
  while (!queue_.empty()) {
    InputEvent e = std::move(queue_.front());
    queue_.pop_front();
    if (e.type == InputEvent::Type::resize) size_ = e.size;
    if (e.type == InputEvent::Type::quit) request_quit();
    out.push_back(std::move(e));
  }
}

double HeadlessBackend::pace() {
  const double t = now(), d = t - last_;
  last_ = t;
  return d;
}

double HeadlessBackend::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Addresses that pass the check are recorded for opened_urls(); the result is false either way.
bool HeadlessBackend::open_url(std::string_view url) {
  if (!is_openable_url(url)) return false;
  opened_.emplace_back(url);
  return false;
}

void HeadlessBackend::push_event(InputEvent e) { queue_.push_back(std::move(e)); }

}  // namespace rb::app

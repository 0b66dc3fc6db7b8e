/*
 * Answers game code's questions about the device, using the attached backend when there is one and
 * its own fields otherwise. Platform and internet overrides set here win over the backend. Quit,
 * vsync and frame rate requests are stored locally and also forwarded.
 */
#include "platform/app/runner/device.h"

namespace rb {

Device& Device::of(World& w) {
  if (auto* d = w.service<Device>()) return *d;
  return w.add_service(std::make_unique<Device>());
}

Platform Device::platform() const {
  if (platform_set_ || !backend_) return platform_;
  return backend_->platform();
}

bool Device::internet_reachable() const {
  if (internet_ >= 0) return internet_ == 1;
  return backend_ ? backend_->internet_reachable() : true;
}

bool Device::open_url(std::string_view url) {
  if (!app::is_openable_url(url)) {
    log_warning("open_url: refused '" + std::string(url) + "' (only http and https addresses open)");
    return false;
  }
  // Recorded before the backend tries, so the list also holds accepted addresses that failed to
  // open.
  opened_.emplace_back(url);
  return backend_ ? backend_->open_url(url) : true;
}

void Device::quit() {
  quit_ = true;
  if (backend_) backend_->request_quit();
}

void Device::set_vsync(bool on) {
  vsync_ = on;
  if (backend_) backend_->set_vsync(on);
}

bool Device::vsync() const { return backend_ ? backend_->vsync() : vsync_; }

void Device::set_target_frame_rate(int fps) {
  fps_ = fps;
  if (backend_) backend_->set_target_frame_rate(fps);
}

int Device::target_frame_rate() const { return backend_ ? backend_->target_frame_rate() : fps_; }

}  // namespace rb

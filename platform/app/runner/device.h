// What game code may ask of the device it runs on: the running platform, internet reachability,
// opening a web address, quitting, vertical sync and the target frame rate. One per world; backed
// by the app's backend, or standing alone in tests (desktop, internet on, nothing opened).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/app/sdl/backend.h"
#include "platform/core/world.h"

namespace rb {

using app::Platform;

class Device : public Service {
 public:
  static Device& of(World& w);  // created on first use, standing alone

  Platform platform() const;
  bool is_mobile() const { return platform() == Platform::android || platform() == Platform::ios; }
  // The player steers by touch (on-screen joysticks): phones, and phone browsers on the web build.
  bool touch_screen() const { return is_mobile() || (backend_ && backend_->touch_screen()); }
  bool internet_reachable() const;
  bool open_url(std::string_view url);
  void quit();
  bool quit_requested() const { return backend_ ? backend_->quit_requested() : quit_; }
  void set_vsync(bool on);
  bool vsync() const;
  void set_target_frame_rate(int fps);
  int target_frame_rate() const;

  void attach(app::Backend* b) { backend_ = b; }
  app::Backend* backend() const { return backend_; }

  // Overrides for tests and automation.
  void set_platform(Platform p) { platform_ = p, platform_set_ = true; }
  void set_internet(bool on) { internet_ = on ? 1 : 0; }
  // Developer setting (the command line's --developer): shows tools no player should see.
  void set_developer(bool on) { developer_ = on; }
  bool developer() const { return developer_; }
  const std::vector<std::string>& opened_urls() const { return opened_; }

 private:
  app::Backend* backend_ = nullptr;
  Platform platform_ = Platform::desktop;
  bool platform_set_ = false;
  int internet_ = -1;
  bool quit_ = false;
  bool developer_ = false;
  bool vsync_ = true;
  int fps_ = 30;
  std::vector<std::string> opened_;
};

}  // namespace rb

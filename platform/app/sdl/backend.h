// The app backend: what the frame loop needs from the device it runs on. One window (or none),
// its GL context and renderer, input events in a plain struct, frame pacing, and the device
// facilities game code asks about (platform, reachability, opening a web address, quitting).
//
// Backends sit side by side behind this interface: SdlBackend (desktop now, phones and the web on
// the same SDL2 calls later) and HeadlessBackend (null renderer, events injected by tests and
// automation). The frame loop calls, once per frame and never blocking beyond the pacing sleep:
//   poll_events -> (world frame, drawing through renderer()) -> present -> pace
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>

#include "platform/render/renderer.h"

namespace rb::app {

enum class Platform { android, ios, web, desktop };
const char* platform_name(Platform p);
// "android", "ios", "web", "desktop" (the --platform values); false for anything else.
bool parse_platform(std::string_view s, Platform& out);

struct InputEvent {
  enum class Type {
    key_down, key_up,   // `key`: symbolic name ("A", "Alpha1", "Escape", "LeftArrow", ...); `repeat`
    text,               // `text`: UTF-8 typed by the user (text input must be started)
    mouse_move, mouse_down, mouse_up,  // `position`, `button` (0 left, 1 right, 2 middle)
    mouse_wheel,        // `wheel`
    touch_down, touch_move, touch_up,  // `finger`, `position`
    pause, resume,      // window minimised / restored; app sent to background / foreground
    resize,             // `size`: new drawable size in pixels
    quit,               // window closed or the OS asked the app to end
  };
  Type type = Type::quit;
  std::string key;
  std::string text;
  int button = 0;
  int finger = 0;
  bool repeat = false;
  bool from_touch = false;    // a mouse event the OS made up from a touch
  glm::vec2 position{0};      // drawable pixels, origin bottom-left (as game code measures)
  glm::vec2 wheel{0};
  glm::ivec2 size{0};
};

struct BackendConfig {
  std::string title = "Ringbound";
  int width = 1280;   // window size in screen coordinates (points on high-DPI screens)
  int height = 720;
  bool resizable = true;
  bool high_dpi = true;
  bool fullscreen = false;
  bool hidden = false;  // tests: a real window and context, not shown
  bool vsync = true;
  int target_frame_rate = 60;  // used when vsync is off; <= 0: as fast as possible
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char* name() const = 0;

  virtual bool open(const BackendConfig& cfg, std::string* error = nullptr) = 0;
  // Appends this frame's events.
  virtual void poll_events(std::vector<InputEvent>& out) = 0;
  virtual render::Renderer& renderer() = 0;
  virtual glm::ivec2 drawable_size() const = 0;  // pixels
  virtual glm::ivec2 window_size() const = 0;    // screen coordinates
  virtual void present() = 0;
  // Sleeps out the rest of the frame when vsync is off and a target rate is set. Returns the
  // seconds since the previous call (the frame's real duration).
  virtual double pace() = 0;
  virtual double now() const = 0;  // monotonic seconds

  // SetTargetFrameRate: vsync off, then pacing at `fps`.
  virtual void set_vsync(bool on) = 0;
  virtual bool vsync() const = 0;
  void set_target_frame_rate(int fps) { target_fps_ = fps; }
  int target_frame_rate() const { return target_fps_; }

  virtual void set_fullscreen(bool on) = 0;
  virtual bool fullscreen() const = 0;
  void toggle_fullscreen() { set_fullscreen(!fullscreen()); }

  // The platform the game believes it runs on (--platform overrides it for tests).
  Platform platform() const { return platform_; }
  void set_platform(Platform p) { platform_ = p; }
  bool touch_platform() const { return platform_ == Platform::android || platform_ == Platform::ios; }
  // Whether the player steers by touch: phones, and a browser whose main pointer is a finger.
  // Draws at this fraction (0.5..1) of the full resolution, for slow devices; the browser's canvas
  // does, a desktop window keeps its full size.
  virtual void set_render_scale(float /*scale*/) {}
  virtual bool touch_screen() const { return touch_platform(); }

  // Reachability as phones report it: true when the device has a route off the machine (local
  // network or carrier), not a promise that a server answers. `--internet on|off` overrides.
  bool internet_reachable() const;
  void set_internet_override(int v) { internet_override_ = v; }  // -1 none, 0 off, 1 on

  // Opens an http(s) address in the desktop's browser. Anything else is refused (false).
  virtual bool open_url(std::string_view url) = 0;
  // Text entry for a focused input field; on touch devices this asks for the on-screen keyboard.
  virtual void start_text_input() = 0;
  virtual void stop_text_input() = 0;
  virtual bool text_input_active() const = 0;

  void request_quit() { quit_requested_ = true; }
  bool quit_requested() const { return quit_requested_; }

 protected:
  int target_fps_ = 60;
  Platform platform_ = Platform::desktop;
  int internet_override_ = -1;
  bool quit_requested_ = false;
};

// True when the machine has a default route through a non-loopback interface (Linux: read from
// /proc/net/route). Quick and non-blocking, so the lobby may ask every frame.
bool has_default_route();
// Only "http://" and "https://" addresses without control characters or spaces pass.
bool is_openable_url(std::string_view url);

}  // namespace rb::app

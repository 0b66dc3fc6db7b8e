#include "platform/app/sdl/sdl_backend.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/app/sdl/key_names.h"

namespace rb::app {

namespace {

bool invisible_driver(std::string_view d) { return d == "offscreen" || d == "dummy" || d == "evdev"; }

// SDL_VIDEODRIVER (or its hint) names the driver, possibly among others separated by commas.
bool driver_asked_for(std::string_view d) {
  const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  if (!asked) asked = std::getenv("SDL_VIDEODRIVER");
  if (!asked) return false;
  std::string_view list(asked);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view one = list.substr(0, comma);
    if (one.size() == d.size() && SDL_strncasecmp(one.data(), d.data(), d.size()) == 0) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

SdlBackend::~SdlBackend() { close(); }

// Works from any partly opened state and may run twice, since each step checks or clears what it
// releases. The failure paths of open_with and the destructor both rely on that.
void SdlBackend::close() {
  renderer_.reset();  // GL objects go while the context is still current
  if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
  if (window_) SDL_DestroyWindow(window_);
  context_ = nullptr;
  window_ = nullptr;
  if (sdl_up_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  sdl_up_ = false;
}

bool SdlBackend::open(const BackendConfig& cfg, std::string* error) {
  // EGL on X11 first: the same context path as phones, and Mesa's GLES through it is solid. A
  // desktop driver without EGL gets a second try through GLX's ES profile.
  std::string first;
  if (open_with(cfg, true, &first)) return true;
  if (first.rfind("no display", 0) == 0) {  // no other context path helps there
    if (error) *error = first;
    return false;
  }
  std::string second;
  if (open_with(cfg, false, &second)) return true;
  if (error) *error = first + "; without EGL: " + second;
  return false;
}

bool SdlBackend::open_with(const BackendConfig& cfg, bool egl, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + SDL_GetError();
    close();
    return false;
  };
  SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, egl ? "1" : "0");
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return fail("cannot start SDL video (is there a display?)");
  sdl_up_ = true;
  // Without a display SDL falls back on a driver that draws nowhere: the game would run unseen.
  // Such a driver is used only when it is asked for by name.
  if (const char* driver = SDL_GetCurrentVideoDriver(); driver && invisible_driver(driver) && !driver_asked_for(driver)) {
    if (error) *error = std::string("no display found (only the invisible '") + driver + "' video driver is available)";
    close();
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  Uint32 flags = SDL_WINDOW_OPENGL;
  if (cfg.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (cfg.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  if (cfg.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  flags |= cfg.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
  window_ = SDL_CreateWindow(cfg.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, cfg.width, cfg.height, flags);
  if (window_ == nullptr) return fail("cannot open the window");
  SDL_SetWindowMinimumSize(window_, 320, 240);
  context_ = SDL_GL_CreateContext(window_);
  if (context_ == nullptr) return fail("cannot create an OpenGL ES 3.0 context");
  fullscreen_ = cfg.fullscreen;
  target_fps_ = cfg.target_frame_rate;
  set_vsync(cfg.vsync);
  std::string err;
  renderer_ = render::make_gl_renderer(&err);
  if (!renderer_) {
    if (error) *error = err;
    close();
    return false;
  }
  SDL_StopTextInput();  // only while an input field has focus
  last_frame_ = now();
  next_deadline_ = last_frame_;
  return true;
}

glm::ivec2 SdlBackend::drawable_size() const {
  int w = 0, h = 0;
  if (window_) SDL_GL_GetDrawableSize(window_, &w, &h);
  return {w, h};
}

glm::ivec2 SdlBackend::window_size() const {
  int w = 0, h = 0;
  if (window_) SDL_GetWindowSize(window_, &w, &h);
  return {w, h};
}

// Mouse positions arrive in window units, which differ from pixels on a high-DPI display. With a
// 1280x720 window and a 2560x1440 drawable, (100, 50) scales to (200, 100) and flips to (200,
// 1340). A zero window size uses a scale of 1 to avoid dividing by zero.
glm::vec2 SdlBackend::to_drawable(float wx, float wy) const {
  const glm::ivec2 ws = window_size(), ds = drawable_size();
  const float sx = ws.x > 0 ? static_cast<float>(ds.x) / static_cast<float>(ws.x) : 1.0f;
  const float sy = ws.y > 0 ? static_cast<float>(ds.y) / static_cast<float>(ws.y) : 1.0f;
  return {wx * sx, static_cast<float>(ds.y) - wy * sy};  // flip: game code measures from the bottom
}

// Empties SDL's queue and appends to out without clearing it, so the caller decides when old
// events go.
void SdlBackend::poll_events(std::vector<InputEvent>& out) {
  using T = InputEvent::Type;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    InputEvent ev;
    switch (e.type) {
      case SDL_QUIT:
      case SDL_APP_TERMINATING:
        ev.type = T::quit;
        request_quit();
        out.push_back(ev);
        break;
      case SDL_APP_WILLENTERBACKGROUND:
        paused_ = true;
        ev.type = T::pause;
        out.push_back(ev);
        break;
      case SDL_APP_DIDENTERFOREGROUND:
        paused_ = false;
        ev.type = T::resume;
        out.push_back(ev);
        break;
      case SDL_WINDOWEVENT:
        // The paused_ checks keep a window event from repeating a pause or resume already reported
        // through the app events. A minimised window can come back maximised, so both events count
        // as a resume.
        if (e.window.event == SDL_WINDOWEVENT_MINIMIZED && !paused_) {
          paused_ = true;
          ev.type = T::pause;
          out.push_back(ev);
        } else if ((e.window.event == SDL_WINDOWEVENT_RESTORED || e.window.event == SDL_WINDOWEVENT_MAXIMIZED) && paused_) {
          paused_ = false;
          ev.type = T::resume;
          out.push_back(ev);
        } else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          ev.type = T::resize;
          // SDL's event carries the size in window units, so the pixel size is asked for instead.
          ev.size = drawable_size();
          out.push_back(ev);
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = e.type == SDL_KEYDOWN;
        // Repeats are ignored here, or holding the key would flip fullscreen back and forth.
        if (down && !e.key.repeat &&
            (e.key.keysym.sym == SDLK_F11 || (e.key.keysym.sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT) != 0)))
          toggle_fullscreen();
        ev.key = key_name(e.key.keysym.sym);
        // This leaves the switch case, so a key without a name is not reported, neither down nor
        // up.
        if (ev.key.empty()) break;
        ev.type = down ? T::key_down : T::key_up;
        ev.repeat = e.key.repeat != 0;
        out.push_back(ev);
        break;
      }
      case SDL_TEXTINPUT:
        ev.type = T::text;
        ev.text = e.text.text;
        out.push_back(ev);
        break;
      case SDL_MOUSEMOTION:
        ev.type = T::mouse_move;
        ev.position = to_drawable(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
        ev.from_touch = e.motion.which == SDL_TOUCH_MOUSEID;
        out.push_back(ev);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        ev.type = e.type == SDL_MOUSEBUTTONDOWN ? T::mouse_down : T::mouse_up;
        ev.position = to_drawable(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        // Left is 0, right is 1, and the middle and any extra buttons share 2.
        ev.button = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
        ev.from_touch = e.button.which == SDL_TOUCH_MOUSEID;
        out.push_back(ev);
        break;
      case SDL_MOUSEWHEEL:
        ev.type = T::mouse_wheel;
        ev.wheel = {static_cast<float>(e.wheel.x), static_cast<float>(e.wheel.y)};
        out.push_back(ev);
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        ev.type = e.type == SDL_FINGERDOWN ? T::touch_down : e.type == SDL_FINGERUP ? T::touch_up : T::touch_move;
        const glm::ivec2 ds = drawable_size();
        // Finger positions are fractions of the window from its top left, so they scale by the
        // drawable size directly. A y of 0.25 on a drawable 1440 high becomes 0.75 * 1440 = 1080
        // from the bottom.
        ev.position = {e.tfinger.x * static_cast<float>(ds.x), (1.0f - e.tfinger.y) * static_cast<float>(ds.y)};
        // SDL's finger id has 64 bits; keeping the low 31 makes it fit an int and never be
        // negative.
        ev.finger = static_cast<int>(e.tfinger.fingerId & 0x7fffffff);
        out.push_back(ev);
        break;
      }
      default: break;
    }
  }
}

void SdlBackend::present() {
  if (window_) SDL_GL_SwapWindow(window_);
}

// Seconds from an arbitrary start, so only differences between two readings mean anything.
double SdlBackend::now() const {
  return static_cast<double>(SDL_GetPerformanceCounter()) / static_cast<double>(SDL_GetPerformanceFrequency());
}

// Returns the seconds since the previous call, waiting included, so it belongs once in each frame.
// With vsync on, the waiting is left to the buffer swap in present().
double SdlBackend::pace() {
#ifdef __EMSCRIPTEN__
  // The browser calls us once per animation frame; sleeping here would stall the page.
  const double bt = now(), bd = bt - last_frame_;
  last_frame_ = bt;
  return bd;
#endif
  if (!vsync_ && target_fps_ > 0) {
    const double period = 1.0 / target_fps_;
    // Stepping from the old deadline rather than from the current time lets a frame that ran
    // slightly late be made up by the next, which holds the average rate.
    next_deadline_ += period;
    double t = now();
    // At 50 frames per second the period is 0.02 s: a deadline more than 0.02 s in the past is
    // moved to now and this frame does not wait, while a smaller lag is kept.
    if (next_deadline_ < t - period) next_deadline_ = t;  // fell behind: do not try to catch up
    // Sleep the bulk, then spin the last millisecond for an even beat.
    while (next_deadline_ - t > 0.002) {
      // With 10 ms left this asks for 9 ms. SDL_Delay may oversleep, so the time is read again
      // before deciding on another round.
      SDL_Delay(static_cast<Uint32>((next_deadline_ - t - 0.001) * 1000));
      t = now();
    }
    while (now() < next_deadline_) {
    }
  } else if (paused_) {
    SDL_Delay(50);  // minimised: no vsync to wait on, do not burn a core
  }
  const double t = now(), d = t - last_frame_;
  last_frame_ = t;
  return d;
}

// vsync() reports what was obtained, not what was asked for: a refused swap interval leaves it
// false, and pace() then goes by target_fps_.
void SdlBackend::set_vsync(bool on) {
  vsync_ = on;
  if (context_ && SDL_GL_SetSwapInterval(on ? 1 : 0) != 0 && on) vsync_ = false;  // not supported: pace ourselves
  // A deadline left from before the switch would be stale, so pacing starts again from here.
  next_deadline_ = now();
}

void SdlBackend::set_fullscreen(bool on) {
  // The flag follows SDL's result, so a refused change leaves fullscreen() at the old state.
  if (window_ && SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0) fullscreen_ = on;
}

bool SdlBackend::open_url(std::string_view url) {
  // Only plain web addresses, handed to SDL as one argument (no shell involved).
  if (!is_openable_url(url)) return false;
  // The view need not end in a zero byte, so it is copied into a string for SDL's C interface.
  return SDL_OpenURL(std::string(url).c_str()) == 0;
}

void SdlBackend::start_text_input() { SDL_StartTextInput(); }
void SdlBackend::stop_text_input() { SDL_StopTextInput(); }
bool SdlBackend::text_input_active() const { return SDL_IsTextInputActive() == SDL_TRUE; }

}  // namespace rb::app

#include "platform/app/web/web_backend.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rb::app {

namespace {

constexpr const char* kCanvas = "#canvas";
WebBackend* g_backend = nullptr;

using T = InputEvent::Type;

// The keys the game reads; the browser keeps the others (reload, devtools, its own shortcuts).
bool game_key(const std::string& name) {
  return name == "Space" || name == "UpArrow" || name == "DownArrow" || name == "LeftArrow" || name == "RightArrow" ||
         name == "Tab" || name == "Backspace";
}

EM_BOOL on_key(int type, const EmscriptenKeyboardEvent* e, void*) {
  if (!g_backend) return EM_FALSE;
  InputEvent ev;
  ev.key = web_key_name(e->code);
  if (ev.key.empty()) return EM_FALSE;
  ev.type = type == EMSCRIPTEN_EVENT_KEYDOWN ? T::key_down : T::key_up;
  ev.repeat = e->repeat != 0;
  g_backend->push(ev);
  // While the name field takes text, the hidden input must see the keys; otherwise the game's
  // keys must not scroll the page.
  return !g_backend->text_input_active() && game_key(ev.key);
}

EM_BOOL on_mouse(int type, const EmscriptenMouseEvent* e, void*) {
  if (!g_backend) return EM_FALSE;
  InputEvent ev;
  ev.type = type == EMSCRIPTEN_EVENT_MOUSEDOWN ? T::mouse_down : type == EMSCRIPTEN_EVENT_MOUSEUP ? T::mouse_up : T::mouse_move;
  ev.position = g_backend->to_drawable(static_cast<double>(e->targetX), static_cast<double>(e->targetY));
  ev.button = e->button == 0 ? 0 : e->button == 2 ? 1 : 2;
  g_backend->push(ev);
  return type != EMSCRIPTEN_EVENT_MOUSEMOVE;
}

EM_BOOL on_wheel(int, const EmscriptenWheelEvent* e, void*) {
  if (!g_backend) return EM_FALSE;
  InputEvent ev;
  ev.type = T::mouse_wheel;
  auto sign = [](double v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; };
  ev.wheel = {sign(e->deltaX), -sign(e->deltaY)};  // up, away from the user, is positive
  g_backend->push(ev);
  return EM_TRUE;
}

EM_BOOL on_touch(int type, const EmscriptenTouchEvent* e, void*) {
  if (!g_backend) return EM_FALSE;
  for (int i = 0; i < e->numTouches; ++i) {
    const EmscriptenTouchPoint& p = e->touches[i];
    if (!p.isChanged) continue;
    InputEvent ev;
    ev.type = type == EMSCRIPTEN_EVENT_TOUCHSTART ? T::touch_down
              : type == EMSCRIPTEN_EVENT_TOUCHMOVE ? T::touch_move
                                                   : T::touch_up;
    ev.finger = static_cast<int>(p.identifier & 0x7fffffff);
    ev.position = g_backend->to_drawable(static_cast<double>(p.targetX), static_cast<double>(p.targetY));
    g_backend->push(ev);
  }
  return EM_TRUE;  // no scrolling, zooming or made-up mouse clicks under a finger
}

EM_BOOL on_visibility(int, const EmscriptenVisibilityChangeEvent* e, void*) {
  if (!g_backend) return EM_FALSE;
  g_backend->set_paused(e->hidden != 0);
  if (e->hidden && g_backend->run_frame_now) g_backend->run_frame_now();
  return EM_FALSE;
}

EM_JS(void, rb_web_focus_text, (int on), {
  var el = document.getElementById('textin');
  if (!el) return;
  if (on) { el.value = ""; el.focus({preventScroll: true}); } else { el.blur(); }
});

EM_JS(int, rb_web_open_tab, (const char* url), {
  var w = window.open(UTF8ToString(url), '_blank', 'noopener,noreferrer');
  // With noopener the browser hands back null even when the tab opened; a blocked pop-up
  // cannot be told apart, so the call counts as made.
  return 1;
});

EM_JS(int, rb_web_is_fullscreen, (), { return document.fullscreenElement ? 1 : 0; });
EM_JS(void, rb_web_fullscreen, (int on), {
  try {
    if (on && !document.fullscreenElement) {
      var el = document.getElementById('stage') || document.documentElement;
      var p = el.requestFullscreen && el.requestFullscreen({navigationUI: 'hide'});
      if (p && p.catch) p.catch(function() {});
    } else if (!on && document.fullscreenElement) {
      document.exitFullscreen().catch(function() {});
    }
  } catch (e) {}
});

}  // namespace

WebBackend::WebBackend() { platform_ = Platform::web; }

WebBackend::~WebBackend() {
  renderer_.reset();
  if (context_) emscripten_webgl_destroy_context(context_);
  if (g_backend == this) g_backend = nullptr;
}

bool WebBackend::open(const BackendConfig& cfg, std::string* error) {
  EmscriptenWebGLContextAttributes a;
  emscripten_webgl_init_context_attributes(&a);
  a.majorVersion = 2;
  a.minorVersion = 0;
  a.alpha = EM_FALSE;
  a.depth = EM_TRUE;
  a.stencil = EM_FALSE;
  a.antialias = EM_TRUE;
  a.premultipliedAlpha = EM_FALSE;
  a.preserveDrawingBuffer = EM_FALSE;
  a.powerPreference = EM_WEBGL_POWER_PREFERENCE_HIGH_PERFORMANCE;
  context_ = emscripten_webgl_create_context(kCanvas, &a);
  if (context_ <= 0) {
    context_ = 0;
    if (error) *error = "this browser cannot draw with WebGL 2";
    return false;
  }
  emscripten_webgl_make_context_current(context_);
  update_size(false);
  std::string err;
  renderer_ = render::make_gl_renderer(&err);
  if (!renderer_) {
    if (error) *error = err;
    return false;
  }
  g_backend = this;
  target_fps_ = cfg.target_frame_rate;
  vsync_ = cfg.vsync;
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, on_key);
  emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_FALSE, on_key);
  emscripten_set_mousedown_callback(kCanvas, nullptr, EM_FALSE, on_mouse);
  emscripten_set_mouseup_callback(kCanvas, nullptr, EM_FALSE, on_mouse);
  emscripten_set_mousemove_callback(kCanvas, nullptr, EM_FALSE, on_mouse);
  emscripten_set_wheel_callback(kCanvas, nullptr, EM_FALSE, on_wheel);
  emscripten_set_touchstart_callback(kCanvas, nullptr, EM_FALSE, on_touch);
  emscripten_set_touchmove_callback(kCanvas, nullptr, EM_FALSE, on_touch);
  emscripten_set_touchend_callback(kCanvas, nullptr, EM_FALSE, on_touch);
  emscripten_set_touchcancel_callback(kCanvas, nullptr, EM_FALSE, on_touch);
  emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, on_visibility);
  last_frame_ = now();
  next_due_ = last_frame_;
  return true;
}

void WebBackend::update_size(bool report) {
  double w = 0, h = 0;
  emscripten_get_element_css_size(kCanvas, &w, &h);
  const double ratio = std::clamp(emscripten_get_device_pixel_ratio(), 1.0, 2.0) * render_scale_;
  const glm::ivec2 css{static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
  const glm::ivec2 px{std::max(1, static_cast<int>(std::lround(w * ratio))), std::max(1, static_cast<int>(std::lround(h * ratio)))};
  css_ = css;
  ratio_ = ratio;
  if (px == drawable_) return;
  drawable_ = px;
  emscripten_set_canvas_element_size(kCanvas, px.x, px.y);
  if (report) {
    InputEvent ev;
    ev.type = T::resize;
    ev.size = px;
    queue_.push_back(ev);
  }
}

glm::vec2 WebBackend::to_drawable(double x, double y) const {
  const double sx = css_.x > 0 ? static_cast<double>(drawable_.x) / css_.x : ratio_;
  const double sy = css_.y > 0 ? static_cast<double>(drawable_.y) / css_.y : ratio_;
  return {static_cast<float>(x * sx), static_cast<float>(drawable_.y - y * sy)};
}

void WebBackend::poll_events(std::vector<InputEvent>& out) {
  update_size(true);
  // A press and its release between the same two frames (a quick click or tap on a slow device)
  // would cancel out before the game saw the press: the release waits for the next frame.
  std::vector<int> pressed_buttons, touched_fingers;
  auto has = [](const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  while (!queue_.empty()) {
    const InputEvent& e = queue_.front();
    if ((e.type == T::mouse_up && has(pressed_buttons, e.button)) || (e.type == T::touch_up && has(touched_fingers, e.finger)))
      break;
    if (e.type == T::mouse_down) pressed_buttons.push_back(e.button);
    if (e.type == T::touch_down) touched_fingers.push_back(e.finger);
    out.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void WebBackend::set_paused(bool p) {
  if (p == paused_) return;
  paused_ = p;
  InputEvent ev;
  ev.type = p ? T::pause : T::resume;
  queue_.push_back(ev);
}

double WebBackend::now() const { return emscripten_get_now() / 1000.0; }

bool WebBackend::frame_due(double t) {
  if (vsync_ || target_fps_ <= 0) return true;
  const double period = 1.0 / target_fps_;
  // Half a display frame of slack, so 30 fps on a 60 Hz display is every second frame exactly.
  if (t + 0.004 < next_due_) return false;
  next_due_ += period;
  if (next_due_ < t - period) next_due_ = t + period;  // fell behind (a hidden tab): no catching up
  return true;
}

double WebBackend::pace() {
  const double t = now(), d = t - last_frame_;
  last_frame_ = t;
  return d;
}

bool WebBackend::touch_screen() const {
  return touch_platform() || EM_ASM_INT({ return window.matchMedia && matchMedia('(pointer: coarse)').matches ? 1 : 0; }) != 0;
}

void WebBackend::set_fullscreen(bool on) { rb_web_fullscreen(on ? 1 : 0); }
bool WebBackend::fullscreen() const { return rb_web_is_fullscreen() != 0; }

bool WebBackend::open_url(std::string_view url) {
  if (!is_openable_url(url)) return false;
  return rb_web_open_tab(std::string(url).c_str()) != 0;
}

void WebBackend::start_text_input() {
  text_input_ = true;
  rb_web_focus_text(1);
}

void WebBackend::stop_text_input() {
  text_input_ = false;
  rb_web_focus_text(0);
}

std::string web_key_name(std::string_view c) {
  auto starts = [&](std::string_view p) { return c.substr(0, p.size()) == p; };
  if (starts("Key") && c.size() == 4) return std::string(1, c[3]);
  if (starts("Digit") && c.size() == 6) return "Alpha" + std::string(1, c[5]);
  if (starts("Numpad") && c.size() == 7 && c[6] >= '0' && c[6] <= '9') return "Keypad" + std::string(1, c[6]);
  if (c.size() >= 2 && c.size() <= 3 && c[0] == 'F' && std::isdigit(static_cast<unsigned char>(c[1]))) return std::string(c);
  static const std::pair<std::string_view, const char*> table[] = {
      {"Space", "Space"}, {"Escape", "Escape"}, {"Enter", "Return"}, {"NumpadEnter", "Return"}, {"Tab", "Tab"},
      {"Backspace", "Backspace"}, {"ShiftLeft", "LeftShift"}, {"ShiftRight", "RightShift"},
      {"ControlLeft", "LeftControl"}, {"ControlRight", "RightControl"}, {"AltLeft", "LeftAlt"}, {"AltRight", "RightAlt"},
      {"ArrowUp", "UpArrow"}, {"ArrowDown", "DownArrow"}, {"ArrowLeft", "LeftArrow"}, {"ArrowRight", "RightArrow"},
      {"Minus", "Minus"}, {"Equal", "Equals"}, {"Comma", "Comma"}, {"Period", "Period"}, {"Slash", "Slash"},
      {"Semicolon", "Semicolon"}, {"Quote", "Quote"}, {"BracketLeft", "LeftBracket"}, {"BracketRight", "RightBracket"},
      {"Backquote", "BackQuote"}, {"Backslash", "Backslash"}, {"Delete", "Delete"}, {"Home", "Home"}, {"End", "End"},
      {"PageUp", "PageUp"}, {"PageDown", "PageDown"}, {"Insert", "Insert"}};
  for (const auto& [code, name] : table)
    if (c == code) return name;
  return "";
}

}  // namespace rb::app

// The page's hidden text field: what the user typed (phones' on-screen keyboards included).
extern "C" EMSCRIPTEN_KEEPALIVE void ringbound_text_typed(const char* utf8) {
  if (!rb::app::g_backend || !utf8 || !*utf8 || !rb::app::g_backend->text_input_active()) return;
  rb::app::InputEvent ev;
  ev.type = rb::app::InputEvent::Type::text;
  ev.text = utf8;
  rb::app::g_backend->push(ev);
}

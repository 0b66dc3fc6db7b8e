// The widgets' own behaviour, apart from how they are laid out, painted or pressed: a canvas
// joining its world's UI service, named calls of buttons, slider values, typing into an input
// field, dropdown choices, the on-screen joystick publishing its value to input, and the
// registration of every UI component type.
#include "platform/ui/ui_service.h"

#include "platform/render/font.h"
#include "platform/ui/ui_detail.h"

namespace rb {

void Canvas::on_enable() { UiService::of(world()).add(this); }
void Canvas::on_disable() { UiService::of(world()).remove(this); }
void Canvas::on_destroy() { UiService::of(world()).remove(this); }

void UiCall::run() const {
  GameObject* o = target.get();
  if (o == nullptr) {
    log_warning("ui: a bound call to " + component + "." + method + " has no target object");
    return;
  }
  Component* c = o->get_component(component);
  if (c == nullptr) {
    log_warning("ui: " + o->path() + " has no " + component + " for the bound call " + method);
    return;
  }
  c->call(method);
}

void Button::click() {
  if (!interactable || !is_active_and_enabled()) return;
  if (auto* ui = world().service<UiService>(); ui && ui->on_button_click) ui->on_button_click(*this);
  for (const auto& c : on_click) c.run();
  auto copy = listeners_;  // a listener may add or remove listeners
  for (auto& fn : copy) fn();
}

float Slider::normalized() const {
  if (max_value <= min_value) return 0;
  return std::clamp((value - min_value) / (max_value - min_value), 0.0f, 1.0f);
}

void Slider::set_normalized(float t) {
  const float v = min_value + std::clamp(t, 0.0f, 1.0f) * (max_value - min_value);
  if (v == value) return;
  value = v;
  for (auto& fn : on_value_changed) fn(value);
}

namespace {
size_t clamp_to_text(const std::string& t, size_t at) {
  at = std::min(at, t.size());
  while (at > 0 && at < t.size() && (static_cast<unsigned char>(t[at]) & 0xc0) == 0x80) --at;
  return at;
}
size_t prev_code_point(const std::string& t, size_t at) {
  if (at == 0) return 0;
  --at;
  while (at > 0 && (static_cast<unsigned char>(t[at]) & 0xc0) == 0x80) --at;
  return at;
}
size_t next_code_point(const std::string& t, size_t at) {
  if (at >= t.size()) return t.size();
  size_t i = at;
  render::decode_utf8(t, i);
  return i;
}
}  // namespace

size_t InputField::caret() const { return clamp_to_text(text, caret_); }
size_t InputField::selection_start() const { return std::min(caret(), clamp_to_text(text, anchor_)); }
size_t InputField::selection_end() const { return std::max(caret(), clamp_to_text(text, anchor_)); }

void InputField::changed() {
  for (auto& fn : on_value_changed) fn(text);
}

bool InputField::erase_selection() {
  const size_t a = selection_start(), b = selection_end();
  if (a == b) return false;
  text.erase(a, b - a);
  caret_ = anchor_ = a;
  return true;
}

void InputField::type(std::string_view utf8) {
  if (!interactable) return;
  bool edited = false;
  std::string add;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const uint32_t cp = render::decode_utf8(utf8, i);
    if (cp < 0x20 || cp == 0x7f) continue;  // no control characters in a name
    add.append(utf8.substr(start, i - start));
  }
  if (add.empty()) return;
  edited = erase_selection();
  size_t count = 0;
  for (size_t i = 0; i < text.size();) render::decode_utf8(text, i), ++count;
  std::string fits;
  for (size_t i = 0; i < add.size();) {
    if (character_limit > 0 && count >= static_cast<size_t>(character_limit)) break;
    const size_t start = i;
    render::decode_utf8(add, i);
    fits.append(add.substr(start, i - start));
    ++count;
  }
  if (!fits.empty()) {
    const size_t at = caret();
    text.insert(at, fits);
    caret_ = anchor_ = at + fits.size();
    edited = true;
  }
  if (edited) changed();
}

void InputField::backspace() {
  if (!interactable) return;
  if (erase_selection()) return changed();
  const size_t at = caret();
  if (at == 0) return;
  const size_t from = prev_code_point(text, at);
  text.erase(from, at - from);
  caret_ = anchor_ = from;
  changed();
}

void InputField::delete_forward() {
  if (!interactable) return;
  if (erase_selection()) return changed();
  const size_t at = caret();
  if (at >= text.size()) return;
  text.erase(at, next_code_point(text, at) - at);
  caret_ = anchor_ = at;
  changed();
}

void InputField::move_caret(int code_points, bool extend) {
  size_t at = caret();
  const size_t a = selection_start(), b = selection_end();
  if (!extend && a != b) {
    at = code_points < 0 ? a : b;  // an arrow without shift first collapses the selection to its side
  } else {
    for (int i = 0; i < code_points; ++i) at = next_code_point(text, at);
    for (int i = 0; i > code_points; --i) at = prev_code_point(text, at);
  }
  if (!extend) anchor_ = at;  // with `extend` the anchor stays where the selection began
  caret_ = at;
}

void InputField::caret_home(bool extend) {
  caret_ = 0;
  if (!extend) anchor_ = 0;
}

void InputField::caret_end(bool extend) {
  caret_ = text.size();
  if (!extend) anchor_ = caret_;
}

void InputField::select_all() {
  anchor_ = 0;
  caret_ = text.size();
}

void Dropdown::start() {
  if (caption_text.empty() && value >= 0 && value < static_cast<int>(options.size()))
    caption_text = options[static_cast<size_t>(value)];
}

void Dropdown::select(int index) {
  if (index < 0 || index >= static_cast<int>(options.size())) return;
  value = index;
  caption_text = options[static_cast<size_t>(index)];
  expanded_ = false;
  for (const auto& c : on_value_changed_calls) c.run();
  auto copy = on_value_changed;
  for (auto& fn : copy) fn(*this);
}

Vec2 Joystick::value() const {
  if (!held_ || radius <= 0) return {0, 0};
  return glm::clamp((knob_ - base_) / radius, Vec2(-1), Vec2(1));
}

void Joystick::begin(Vec2 p, const render::Rect& zone) {
  held_ = true;
  base_ = floating ? p : Vec2{zone.x + zone.w * rest.x, zone.y + zone.h * rest.y};
  knob_ = p;
  move(p);
}

void Joystick::move(Vec2 p) {
  if (!held_) return;
  Vec2 d = p - base_;
  const float len = glm::length(d);
  if (len > radius && len > 0) d *= radius / len;
  knob_ = base_ + d;
  publish();
}

void Joystick::end() {
  held_ = false;
  knob_ = base_;
  publish();
}

void Joystick::publish() {
  const Vec2 v = value();
  world().input().set_joystick(joystick, v.x, v.y, held_);
}

void Joystick::on_disable() {
  if (held_) end();
}

void register_ui_types() {
  register_component<Joystick>("Joystick");
  register_component<RectTransform>("RectTransform");
  register_component<Canvas>("Canvas");
  register_component<Image>("Image");
  register_component<RawImage>("RawImage");
  register_component<Text>("Text");
  register_component<Button>("Button");
  register_component<Slider>("Slider");
  register_component<InputField>("InputField");
  register_component<Dropdown>("Dropdown");
  register_component<HorizontalLayoutGroup>("HorizontalLayoutGroup");
  register_component<GridLayoutGroup>("GridLayoutGroup");
}

}  // namespace rb

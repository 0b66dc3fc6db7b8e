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

void InputField::type(std::string_view utf8) {
  if (!interactable) return;
  size_t count = 0;
  for (size_t i = 0; i < text.size();) render::decode_utf8(text, i), ++count;
  std::string add;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const uint32_t cp = render::decode_utf8(utf8, i);
    if (cp < 0x20 || cp == 0x7f) continue;  // no control characters in a name
    if (character_limit > 0 && count >= static_cast<size_t>(character_limit)) break;
    add.append(utf8.substr(start, i - start));
    ++count;
  }
  if (add.empty()) return;
  text += add;
  for (auto& fn : on_value_changed) fn(text);
}

void InputField::backspace() {
  if (text.empty() || !interactable) return;
  size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.erase(cut);
  for (auto& fn : on_value_changed) fn(text);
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

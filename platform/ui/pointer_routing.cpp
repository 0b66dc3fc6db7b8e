// UI pointer routing: what a pointer or touch hits (topmost canvas first), press, drag and
// release on buttons, sliders, dropdowns, input fields and joysticks, keyboard focus and typing,
// the frame's dispatch of the device's pointers and touches, and automation clicks by object.
#include "platform/ui/ui_service.h"

#include <algorithm>
#include <cmath>

#include "platform/core/log.h"
#include "platform/ui/ui_detail.h"

namespace rb {

using ui_detail::comp;

namespace {

// The widget a press on `o` belongs to: `o` or its nearest ancestor that takes clicks.
GameObject* clickable(GameObject* o) {
  for (; o != nullptr; o = o->transform().parent() ? &o->transform().parent()->game_object() : nullptr) {
    if (auto* b = comp<Button>(*o); b && b->is_active_and_enabled()) return b->interactable ? o : nullptr;
    if (auto* f = comp<InputField>(*o); f && f->is_active_and_enabled()) return f->interactable ? o : nullptr;
    if (auto* d = comp<Dropdown>(*o); d && d->is_active_and_enabled()) return d->interactable ? o : nullptr;
    if (auto* s = comp<Slider>(*o); s && s->is_active_and_enabled() && s->interactable) return o;
    if (auto* j = comp<Joystick>(*o); j && j->is_active_and_enabled()) return o;
  }
  return nullptr;
}

bool raycast_target(const GameObject& o) {
  if (auto* i = comp<Image>(o); i && i->is_active_and_enabled() && i->raycast_target) return true;
  if (auto* r = comp<RawImage>(o); r && r->is_active_and_enabled() && r->raycast_target) return true;
  if (auto* t = comp<Text>(o); t && t->is_active_and_enabled() && t->raycast_target) return true;
  return comp<Button>(o) || comp<InputField>(o) || comp<Dropdown>(o) || comp<Joystick>(o) ||
         (comp<Slider>(o) && comp<Slider>(o)->interactable);
}

}  // namespace

GameObject* UiService::hit(Vec2 px) const {
  const auto cans = sorted_screen_canvases();
  for (auto it = cans.rbegin(); it != cans.rend(); ++it) {
    Canvas* c = *it;
    const Vec2 p = px / c->scale;
    GameObject* best = nullptr;
    // Depth-first in drawing order: the last hit is the topmost.
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (!o.active_in_hierarchy()) return;
      if (auto* rt = comp<RectTransform>(o); rt && raycast_target(o) && rt->rect.contains(p)) best = &o;
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
    if (best) return best;
  }
  return nullptr;
}

bool UiService::hit_dropdown_list(Vec2 px, Dropdown*& dd, int& option) const {
  for (Canvas* c : sorted_screen_canvases()) {
    const Vec2 p = px / c->scale;
    std::vector<Dropdown*> found;
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (!o.active_in_hierarchy()) return;
      if (auto* d = comp<Dropdown>(o); d && d->expanded()) found.push_back(d);
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
    for (Dropdown* d : found) {
      const auto* rt = comp<RectTransform>(d->game_object());
      if (!rt) continue;
      const render::Rect& r = rt->rect;
      const float rowh = std::max(40.0f, r.h * 0.85f), n = static_cast<float>(d->options.size());
      const bool up = r.y - rowh * n - 8 < 0;
      const float py = up ? r.y + r.h + 4 : r.y - rowh * n - 12;
      for (size_t i = 0; i < d->options.size(); ++i) {
        const render::Rect row{r.x + 4, py + rowh * n + 4 - rowh * static_cast<float>(i + 1), r.w - 8, rowh};
        if (row.contains(p)) {
          dd = d;
          option = static_cast<int>(i);
          return true;
        }
      }
    }
  }
  return false;
}

void UiService::focus(InputField* f) {
  InputField* old = focused_.get();
  if (old == f) return;
  if (old) {
    old->focused_ = false;
    auto copy = old->on_end_edit;
    for (auto& fn : copy) fn(old->text);
  }
  focused_ = f;
  if (f) {
    f->focused_ = true;
    f->caret_end();
  }
  if (text_hook_) text_hook_(f != nullptr);
}

void UiService::press(Pointer& p, Vec2 px) {
  p.pressed = nullptr;
  // An open dropdown list takes the whole press: pick an option or just close.
  bool any_open = false;
  for (Canvas* c : sorted_screen_canvases()) {
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (auto* d = comp<Dropdown>(o); d && d->expanded()) any_open = true;
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
  }
  if (any_open) {
    Dropdown* dd = nullptr;
    int option = -1;
    const bool picked = hit_dropdown_list(px, dd, option);
    for (Canvas* c : sorted_screen_canvases()) {
      std::function<void(GameObject&)> walk = [&](GameObject& o) {
        if (auto* d = comp<Dropdown>(o); d && d != dd) d->hide();
        for (Transform* ch : o.transform().children()) walk(ch->game_object());
      };
      walk(c->game_object());
    }
    // Picking the current choice again only closes the list, as a player expects of a menu.
    if (picked && option != dd->value) dd->select(option);
    if (picked) dd->hide();
    p.on_ui = true;
    return;
  }
  GameObject* h = hit(px);
  p.on_ui = h != nullptr;
  GameObject* target = clickable(h);
  p.pressed = target;
  InputField* f = target ? comp<InputField>(*target) : nullptr;
  if (f == nullptr) focus(nullptr);
  if (target) {
    if (auto* b = comp<Button>(*target)) b->pressed = true;
    if (auto* j = comp<Joystick>(*target)) {
      Canvas* c = canvas_of(*target);
      if (auto* rt = comp<RectTransform>(*target); c && rt) j->begin(px / c->scale, rt->rect);
      return;
    }
    drag(p, px);
  }
}

void UiService::drag(Pointer& p, Vec2 px) {
  GameObject* t = p.pressed.get();
  if (!t) return;
  if (auto* s = comp<Slider>(*t); s && s->interactable) {
    const render::Rect r = screen_rect(*t);
    if (r.w > 0) s->set_normalized((px.x - r.x) / r.w);
  }
  if (auto* j = comp<Joystick>(*t)) {
    if (Canvas* c = canvas_of(*t)) j->move(px / c->scale);
    return;
  }
  if (auto* b = comp<Button>(*t)) b->pressed = clickable(hit(px)) == t;
}

void UiService::release(Pointer& p, Vec2 px) {
  GameObject* t = p.pressed.get();
  p.pressed = nullptr;
  if (!t) return;
  if (auto* j = comp<Joystick>(*t)) {
    j->end();  // wherever the thumb lifts
    return;
  }
  auto* b = comp<Button>(*t);
  if (b) b->pressed = false;
  if (clickable(hit(px)) != t) return;  // released elsewhere: no click
  if (b) b->click();
  else if (auto* f = comp<InputField>(*t)) focus(f);
  else if (auto* d = comp<Dropdown>(*t)) d->show();
}

bool UiService::touch_on_ui(int id) const {
  for (const auto& t : touches_)
    if (t.id == id) return t.on_ui;
  return false;
}

void UiService::net_dispatch() {
  layout();
  Input& in = world_->input();
  const Vec2 mp = in.mouse_position();
  const bool down = in.get_mouse_button(0);
  // Phones also report a touch as a mouse press; the touch is the one that counts.
  const bool touch_began = std::any_of(in.touches().begin(), in.touches().end(),
                                       [](const Touch& t) { return t.phase == Touch::began; });
  if (in.get_mouse_button_down(0) && !touch_began) press(mouse_, mp);
  else if (down) drag(mouse_, mp);
  if (!down && mouse_was_down_) release(mouse_, mp);
  mouse_was_down_ = down;
  GameObject* over = hit(mp);
  mouse_on_ui_ = over != nullptr || (down && mouse_.on_ui);
  GameObject* hover = clickable(over);
  for (Canvas* c : canvases_) {
    std::function<void(GameObject&)> walk = [&](GameObject& o) {
      if (auto* b = comp<Button>(o)) b->hovered = &o == hover;
      for (Transform* ch : o.transform().children()) walk(ch->game_object());
    };
    walk(c->game_object());
  }

  for (const Touch& t : in.touches()) {
    auto it = std::find_if(touches_.begin(), touches_.end(), [&](const Pointer& p) { return p.id == t.id; });
    if (t.phase == Touch::began || it == touches_.end()) {
      if (it == touches_.end()) {
        touches_.push_back({t.id, {}, false});
        it = touches_.end() - 1;
      }
      press(*it, t.position);
    } else if (t.phase == Touch::moved) {
      drag(*it, t.position);
    }
    if (t.phase == Touch::ended) {
      release(*it, t.position);
      touches_.erase(it);
    }
  }
  // Touches that vanished without an end (the app was paused) are dropped without a click; a
  // joystick they held lets go.
  touches_.erase(std::remove_if(touches_.begin(), touches_.end(),
                                [&](const Pointer& p) {
                                  const bool gone = std::none_of(in.touches().begin(), in.touches().end(),
                                                                 [&](const Touch& t) { return t.id == p.id; });
                                  if (gone)
                                    if (GameObject* o = p.pressed.get())
                                      if (auto* j = comp<Joystick>(*o)) j->end();
                                  return gone;
                                }),
                 touches_.end());

  // The frame's key presses and typed text, every one in the order they came.
  for (const Typed& t : in.typed()) {
    InputField* f = focused_.get();
    if (f && !f->is_active_and_enabled()) focus(nullptr), f = nullptr;
    if (!f) break;
    if (!t.text.empty()) f->type(t.text);
    else edit_key(*f, t);
  }
  if (InputField* f = focused_.get(); f && !f->is_active_and_enabled()) focus(nullptr);
}

void UiService::edit_key(InputField& f, const Typed& t) {
  const std::string& k = t.key;
  if (k == "Backspace") f.backspace();
  else if (k == "Delete") f.delete_forward();
  else if (k == "LeftArrow") f.move_caret(-1, t.shift);
  else if (k == "RightArrow") f.move_caret(1, t.shift);
  else if (k == "Home" || k == "UpArrow") f.caret_home(t.shift);
  else if (k == "End" || k == "DownArrow") f.caret_end(t.shift);
  else if (k == "A" && t.ctrl) f.select_all();
  else if (k == "Return") focus(nullptr);
}

void UiService::text_input(std::string_view utf8) {
  if (InputField* f = focused_.get()) f->type(utf8);
}

bool UiService::click(GameObject& obj, std::string& error) {
  layout();
  if (!obj.active_in_hierarchy()) {
    error = obj.path() + " is not active";
    return false;
  }
  if (clickable(&obj) != &obj) {
    error = obj.path() + " has no interactable button, input field, dropdown or slider";
    return false;
  }
  const render::Rect r = screen_rect(obj);
  const Vec2 c{r.x + r.w / 2, r.y + r.h / 2};
  GameObject* top = hit(c);
  if (clickable(top) != &obj) {
    error = obj.path() + " is covered by " + (top ? top->path() : std::string("nothing (it is off screen)"));
    return false;
  }
  Pointer p{-2, {}, false};
  press(p, c);
  release(p, c);
  return true;
}

}  // namespace rb

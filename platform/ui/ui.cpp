/*
 * Runs the UI of one world: net_dispatch lays out the canvases and then routes the pointers, and
 * render draws the screen canvases. Layout, hit testing and drawing share one walk over the live
 * objects, so what is drawn last is also what a pointer hits first. A press runs through
 * pointer_began, pointer_moved and pointer_ended, and presses_ remembers in between which widget
 * holds it. over_ is rebuilt on each routing pass and, together with presses_, tells whether a
 * pointer belongs to the UI. click sends a short press of its own through the same functions.
 */
#include "platform/ui/ui.h"

#include <algorithm>

#include "platform/app/runner/device.h"
#include "platform/render/atlas.h"
#include "platform/render/font.h"
#include "platform/render/renderer.h"
#include "platform/ui/input_field.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/slider.h"

namespace rb {

namespace {

bool object_live(const GameObject& g) { return g.active_in_hierarchy() && !g.destroy_pending(); }

// Depth first in child order: the order widgets are drawn in, so the last hit is the topmost.
template <class F>
void walk(GameObject& g, F&& f) {
  // Returning here skips the whole subtree, so the children of an inactive or dying object are not
  // laid out, hit or drawn either.
  if (!object_live(g)) return;
  f(g);
  for (Transform* t : g.transform().children()) walk(t->game_object(), f);
}

}  // namespace

UI& UI::of(World& w) {
  if (UI* u = w.service<UI>()) return *u;
  return w.add_service(std::make_unique<UI>(w));
}

UI::UI(World& w) : world_(w) {}
UI::~UI() = default;

bool UI::pointer_over_ui(int finger) {
  World* w = World::current();
  if (!w) return false;
  UI* u = w->service<UI>();
  return u && u->over_ui(finger);
}

bool UI::over_ui(int pointer) const {
  // A press that began on the UI counts until it ends, even after the pointer has slid off every
  // widget.
  if (auto it = presses_.find(pointer); it != presses_.end() && it->second.over_ui) return true;
  auto it = over_.find(pointer);
  return it != over_.end() && it->second;
}

Vec2 UI::screen_size() const {
  if (screen_override_.x > 0 && screen_override_.y > 0) return screen_override_;
  if (Device* d = world_.service<Device>(); d && d->backend()) {
    glm::ivec2 s = d->backend()->drawable_size();
    if (s.x > 0 && s.y > 0) return {float(s.x), float(s.y)};
  }
  return {1280, 720};
}

void UI::add_canvas(Canvas* c) {
  std::erase_if(canvases_, [](const Ref<Canvas>& r) { return !r; });
  canvases_.push_back(c);
}

void UI::remove_canvas(Canvas* c) {
  std::erase_if(canvases_, [c](const Ref<Canvas>& r) { return !r || r.get() == c; });
}

std::vector<Canvas*> UI::canvases() const {
  std::vector<Canvas*> out;
  for (auto& r : canvases_)
    if (Canvas* c = r.get(); c && c->is_active_and_enabled() && !c->game_object().destroy_pending()) {
      // A canvas inside another canvas is part of that one's tree.
      const Transform* p = c->transform().parent();
      if (p && canvas_of(p->game_object())) continue;
      out.push_back(c);
    }
  // The sort is stable, so canvases with equal sort_order keep the order they were added in, for
  // drawing and hit testing alike.
  std::stable_sort(out.begin(), out.end(), [](Canvas* a, Canvas* b) { return a->sort_order < b->sort_order; });
  return out;
}

void UI::layout() {
  World::Scope scope(world_);
  for (Canvas* c : canvases())
    walk(c->game_object(), [](GameObject& g) {
      for (auto& comp : g.components()) {
        if (!comp->enabled()) continue;
        if (auto* s = dynamic_cast<Slider*>(comp.get())) s->refresh();
        if (auto* l = dynamic_cast<LayoutGroup*>(comp.get())) l->apply();
      }
    });
}

Graphic* UI::hit_test(Vec2 px) const {
  World::Scope scope(world_);
  Graphic* top = nullptr;
  for (Canvas* c : canvases()) {
    if (c->world_space()) continue;  // labels over avatars take no pointer
    Vec2 p = c->screen_to_canvas(px);
    // The walk does not stop at a match; each later hit replaces the earlier one. A button drawn
    // after its panel wins where both contain the point, and a hit on a canvas with a higher
    // sort_order replaces both.
    walk(c->game_object(), [&](GameObject& g) {
      for (auto& comp : g.components())
        if (auto* gr = dynamic_cast<Graphic*>(comp.get()); gr && gr->enabled() && gr->raycast_target)
          if (ui_rect_of(g).contains(p)) top = gr;
    });
  }
  return top;
}

Selectable* UI::handler_at(Vec2 px) const {
  Graphic* g = hit_test(px);
  // Climbing from the graphic through its ancestors lets an icon on a child object press the
  // button above it. A disabled Selectable is passed over, but one that refuses the pointer is
  // still returned, so callers check accepts_pointer themselves. Null means that no graphic was
  // hit or that no enabled Selectable was found on the way up.
  for (Transform* t = g ? &g->transform() : nullptr; t; t = t->parent())
    for (auto& comp : t->game_object().components())
      if (auto* s = dynamic_cast<Selectable*>(comp.get()); s && s->is_active_and_enabled()) return s;
  return nullptr;
}

UIRectF UI::screen_rect(const GameObject& go) const {
  World::Scope scope(world_);
  UIRectF r = ui_rect_of(go);
  Canvas* c = canvas_of(go);
  if (!c || c->world_space()) return r;
  // Canvas units become pixels: at a scale factor of 1.5, a 100 by 40 rectangle covers 150 by 60.
  // Without a canvas, or on a world canvas, the rectangle is returned unscaled.
  float k = c->scale_factor();
  return {r.x * k, r.y * k, r.w * k, r.h * k};
}

PointerEvent UI::make_event(int id, Vec2 pos, const Component* c) const {
  PointerEvent e;
  e.pointer = id;
  e.screen = pos;
  Canvas* cv = c ? canvas_of(c->game_object()) : nullptr;
  e.canvas_point = cv ? cv->screen_to_canvas(pos) : pos;
  return e;
}

// The cast holds because set_focused_field is the only writer of focused_ and accepts nothing but
// an InputField.
InputField* UI::focused_field() const { return static_cast<InputField*>(focused_.get()); }

void UI::set_focused_field(InputField* f) {
  InputField* old = focused_field();
  // The new field is stored before the old one is told, so code run by unfocus already finds the
  // new focus here.
  focused_ = f;
  if (old && old != f) old->unfocus();
}

void UI::type_text(std::string_view utf8) {
  World::Scope scope(world_);
  if (InputField* f = focused_field()) f->insert(utf8);
}

void UI::pointer_began(int id, Vec2 pos) {
  Selectable* h = handler_at(pos);
  Press p;
  p.over_ui = hit_test(pos) != nullptr;
  p.last = pos;
  // A press anywhere but on the focused field ends its edit.
  if (InputField* f = focused_field(); f && h != f) f->unfocus();
  if (h && h->accepts_pointer()) {
    p.handler = h;
    h->pressed = true;
    h->pointer_down(make_event(id, pos, h));
  }
  // Stored even without a handler: a press on a plain panel must still count as over the UI, and
  // later frames must know that this pointer is already down.
  presses_[id] = p;
}

void UI::pointer_moved(int id, Vec2 pos) {
  auto it = presses_.find(id);
  if (it == presses_.end()) return;
  if (pos == it->second.last) return;
  it->second.last = pos;
  if (Selectable* h = it->second.handler.get()) h->pointer_drag(make_event(id, pos, h));
}

void UI::pointer_ended(int id, Vec2 pos, bool cancelled) {
  auto it = presses_.find(id);
  if (it == presses_.end()) return;
  // The handler is copied out and the press erased before any callback runs, because erasing
  // invalidates the iterator and the callbacks should find the press gone.
  Ref<Selectable> h = it->second.handler;
  presses_.erase(it);
  if (Selectable* s = h.get()) {
    s->pressed = false;
    s->pointer_up(make_event(id, pos, s));
    // A click needs the release to land on the widget that took the press. Acceptance is asked
    // again because pointer_up may have changed it.
    if (!cancelled && s->accepts_pointer() && handler_at(pos) == s) s->pointer_click(make_event(id, pos, s));
  }
}

void UI::route_pointers() {
  Input& in = world_.input();
  over_.clear();

  // The mouse: pointer -1. A press and release inside one frame still clicks.
  Vec2 mp = in.mouse_position();
  bool held = in.get_mouse_button(0), went_down = in.get_mouse_button_down(0);
  if ((held || went_down) && !mouse_was_down_) pointer_began(-1, mp);
  else if (held && mouse_was_down_) pointer_moved(-1, mp);
  if (!held && (mouse_was_down_ || went_down)) pointer_ended(-1, mp, false);
  mouse_was_down_ = held;
  // Looked up after the press or release is routed, so a widget that a callback has just shown or
  // hidden is already taken into account.
  Selectable* hover = handler_at(mp);
  if (hovered_.get() != hover) {
    if (Selectable* old = hovered_.get()) old->hovered = false;
    hovered_ = hover;
    if (hover) hover->hovered = true;
  }
  over_[-1] = hit_test(mp) != nullptr;

  // Fingers.
  std::vector<int> seen;
  for (const Touch& t : in.touches()) {
    seen.push_back(t.id);
    bool known = presses_.count(t.id) > 0;
    if (!known && t.phase != Touch::ended) pointer_began(t.id, t.position);
    else if (known && t.phase != Touch::ended) pointer_moved(t.id, t.position);
    if (t.phase == Touch::ended) {
      if (!known) pointer_began(t.id, t.position);  // a tap inside one frame
      // Read before pointer_ended erases the press. A finger lifted from a button this frame thus
      // still reports as over the UI, and game code does not take the same touch as its own.
      over_[t.id] = presses_.count(t.id) && presses_[t.id].over_ui;
      pointer_ended(t.id, t.position, false);
      continue;
    }
    over_[t.id] = hit_test(t.position) != nullptr;
  }
  // Fingers that vanished without an end (the app lost focus) cancel their press.
  std::vector<int> gone;
  // Ids are collected first because pointer_ended erases from presses_, which must not happen
  // during this loop. The mouse has id -1 and is left out, since it never appears among the
  // touches.
  for (auto& [id, p] : presses_)
    if (id >= 0 && std::find(seen.begin(), seen.end(), id) == seen.end()) gone.push_back(id);
  for (int id : gone) pointer_ended(id, presses_[id].last, true);
}

void UI::net_dispatch() {
  // With the last canvas gone but a press still open, routing goes on so that the press can end.
  // Otherwise over_ is emptied, or it would keep answering from an earlier frame.
  if (canvases().empty() && presses_.empty()) {
    over_.clear();
    return;
  }
  layout();
  route_pointers();
}

std::string UI::click(GameObject& go) {
  World::Scope scope(world_);
  if (!object_live(go)) return "'" + go.path() + "' is not active";
  Selectable* s = nullptr;
  for (auto& comp : go.components())
    if (auto* x = dynamic_cast<Selectable*>(comp.get())) s = x;
  if (!s) return "'" + go.path() + "' is not a button or other widget";
  if (!s->accepts_pointer()) return "'" + go.path() + "' is not interactable";
  Canvas* c = canvas_of(go);
  if (!c) return "'" + go.path() + "' is not under a canvas";
  if (c->world_space()) return "'" + go.path() + "' is on a world canvas, which takes no pointer";
  layout();
  UIRectF r = screen_rect(go);
  Vec2 centre{r.x + r.w / 2, r.y + r.h / 2};
  Selectable* at = handler_at(centre);
  if (at != s) {
    if (!at) return "nothing at the centre of '" + go.path() + "' takes the pointer";
    return "'" + go.path() + "' is covered by '" + at->game_object().path() + "'";
  }
  const int id = -1000;  // a pointer of its own, so a held mouse is not disturbed
  // Both halves run within this call at one point, so the widget's click callbacks have finished
  // by the time the empty string is returned.
  pointer_began(id, centre);
  pointer_ended(id, centre, false);
  return "";
}

void UI::ensure_resources(render::Renderer& r) {
  // Loading is tried once, so a missing font or atlas gives one warning instead of one per frame.
  // Anything already supplied through set_resources is kept.
  if (resources_tried_) return;
  resources_tried_ = true;
  std::string err;
  if (!font_) {
    own_font_ = render::Font::load(r, render::Font::default_paths(), &err);
    if (!own_font_) world_.log().warning("UI: no font, text is not drawn: " + err);
    font_ = own_font_.get();
  }
  if (!atlas_) {
    own_atlas_ = render::Atlas::load(r, render::Atlas::build_dir(), "game", &err);
    if (!own_atlas_) world_.log().warning("UI: no art atlas, images are flat: " + err);
    atlas_ = own_atlas_.get();
  }
}

void UI::draw_canvas(Canvas& c, UIDraw& d) {
  d.canvas = &c;
  walk(c.game_object(), [&](GameObject& g) {
    UIRectF r = ui_rect_of(g);
    for (auto& comp : g.components())
      if (auto* gr = dynamic_cast<Graphic*>(comp.get()); gr && gr->enabled()) gr->draw(d, r);
  });
}

void UI::draw_screen(render::DrawList& list) {
  World::Scope scope(world_);
  UIDraw d(list);
  d.font = font_;
  d.atlas = atlas_;
  d.time = world_.time();
  if (atlas_) list.set_white(atlas_->white());
  for (Canvas* c : canvases())
    if (!c->world_space()) draw_canvas(*c, d);
}

void UI::draw_world(render::DrawList& list) {
  World::Scope scope(world_);
  UIDraw d(list);
  d.font = font_;
  d.atlas = atlas_;
  d.time = world_.time();
  d.base_order = 9000;  // over the arena's objects, under nothing else of theirs
  for (Canvas* c : canvases())
    if (c->world_space()) draw_canvas(*c, d);
}

void UI::render() {
  if (!auto_render_) return;
  Device* dev = world_.service<Device>();
  if (!dev || !dev->backend()) return;
  if (canvases().empty()) return;
  render::Renderer& r = dev->backend()->renderer();
  ensure_resources(r);
  screen_list_.clear();
  draw_screen(screen_list_);
  Vec2 s = screen_size();
  render::Camera cam;
  cam.projection = render::Projection::orthographic;
  // The camera maps one unit to one pixel with the origin at the bottom left: for 1280 by 720 the
  // half height is 360 and the centre is (640, 360). Clearing nothing keeps the frame underneath.
  cam.ortho_size = s.y / 2;
  cam.position = {s.x / 2, s.y / 2, -10};
  cam.clear = render::ClearMode::nothing;
  cam.depth = 1000;
  r.render(cam, screen_list_);
}

}  // namespace rb

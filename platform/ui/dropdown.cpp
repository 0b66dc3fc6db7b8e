/*
 * Keeps a selected index in step with its caption and builds the open list from ordinary UI
 * objects on demand. Opening creates a blocker and then a panel of item buttons under the canvas
 * root; clicks, disabling and destruction all close it through hide(), which destroys both. The
 * reference to the panel doubles as the open flag.
 */
#include "platform/ui/dropdown.h"

#include <algorithm>

#include "platform/core/world.h"
#include "platform/ui/button.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"

namespace rb {

void Dropdown::set_value(int v, bool notify) {
  // The empty case is split off because clamp needs its low bound not above its high one. With 3
  // options, 7 becomes 2.
  v = options.empty() ? 0 : std::clamp(v, 0, int(options.size()) - 1);
  bool changed = v != value;
  value = v;
  // Runs even when the index is unchanged, so a caption overwritten by code is restored.
  refresh_shown_value();
  if (changed && notify) on_value_changed.invoke(*this);
}

void Dropdown::clear_options() {
  options.clear();
  value = 0;
  refresh_shown_value();
}

void Dropdown::add_options(const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  refresh_shown_value();
}

void Dropdown::refresh_shown_value() {
  if (Text* t = caption_text.get())
    t->text = (value >= 0 && value < int(options.size())) ? options[size_t(value)] : std::string();
}

void Dropdown::show() {
  if (expanded() || !accepts_pointer()) return;
  Canvas* canvas = canvas_of(game_object());
  if (!canvas) return;
  Transform* root = &canvas->transform();
  World& w = world();
  // The click handlers run later, so they hold a Ref and check it instead of keeping a bare this.
  Ref<Dropdown> self(this);

  GameObject* blocker = w.create_object("Blocker", root);
  blocker->set_layer(5);
  blocker->add_component<UIRect>()->stretch();
  blocker->add_component<Image>()->color = {0, 0, 0, 0};
  blocker->add_component<Button>()->on_click.add([self] {
    if (Dropdown* d = self.get()) d->hide();
  });
  // Created before the list, so as an earlier sibling it lies beneath it; its zero alpha draws
  // nothing but still catches the pointer.
  blocker_ = blocker;

  UIRectF r = ui_rect_of(game_object());
  UIRectF area = canvas->root_rect();
  float ih = item_height > 0 ? item_height : r.h;
  float pad = 4;
  float lh = ih * float(options.size()) + 2 * pad;
  float y = r.y - lh;
  // Flips above only if the list overruns the bottom and fits over the top. With three 30-unit
  // items lh is 98, so r.y = 50 gives y = -48 and the list tries to start at r.y + r.h.
  if (y < area.y && r.y + r.h + lh <= area.y + area.h) y = r.y + r.h;
  GameObject* list = w.create_object("Dropdown List", root);
  list->set_layer(5);
  auto* lr = list->add_component<UIRect>();
  lr->pivot = {0, 0};
  lr->set_rect_in_parent({r.x, y, r.w, lh});
  auto* bg = list->add_component<Image>();
  bg->color = list_color;
  bg->corner_radius = 6;
  list_ = list;

  float font = caption_text ? caption_text->font_size : ih * 0.5f;
  for (size_t i = 0; i < options.size(); ++i) {
    GameObject* item = w.create_object("Item " + std::to_string(i), &list->transform());
    item->set_layer(5);
    auto* ir = item->add_component<UIRect>();
    ir->anchor_min = {0, 1}, ir->anchor_max = {1, 1}, ir->pivot = {0.5f, 1};
    ir->size = {-2 * pad, ih - 2};
    ir->anchored_position = {0, -pad - ih * float(i)};
    auto* img = item->add_component<Image>();
    img->color = int(i) == value ? Color{item_color.r * 1.35f, item_color.g * 1.35f, item_color.b * 1.35f, item_color.a}
                                 : item_color;
    img->corner_radius = 4;
    int index = int(i);
    item->add_component<Button>()->on_click.add([self, index] {
      if (Dropdown* d = self.get()) {
        // Closing first means listeners of the change already see the dropdown collapsed.
        d->hide();
        d->set_value(index);
      }
    });
    GameObject* label = w.create_object("Label", &item->transform());
    label->set_layer(5);
    label->add_component<UIRect>()->stretch();
    auto* t = label->add_component<Text>();
    t->text = options[i];
    t->font_size = font;
    t->color = item_text_color;
  }
}

void Dropdown::hide() {
  if (GameObject* l = list_.get()) world().destroy(l);
  if (GameObject* b = blocker_.get()) world().destroy(b);
  list_.reset();
  blocker_.reset();
}

}  // namespace rb

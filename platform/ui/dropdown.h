// A dropdown: a list of options, the selected index `value`, and a caption that shows the
// selected option. A click opens the list below it (above it when there is no room) on top of
// everything in its canvas, with a blocker behind it: clicking an option selects it, clicking
// anywhere else closes the list. Code may set the caption's text itself (the lobby shows a region
// name that is not an option); refresh_shown_value puts the option back.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_event.h"

namespace rb {

class Dropdown : public Selectable {
 public:
  std::vector<std::string> options;
  int value = 0;
  Ref<Text> caption_text;
  float item_height = 0;                     // 0: the dropdown's own height
  Color list_color{0.13f, 0.16f, 0.24f, 0.97f};
  Color item_color{0.22f, 0.27f, 0.38f, 1};
  Color item_text_color{1, 1, 1, 1};
  UIEvent<Dropdown&> on_value_changed;

  static void declare(Declare<Dropdown>& d) {
    d.base<Selectable>()
        .field("options", &Dropdown::options)
        .field("value", &Dropdown::value)
        .field("caption_text", &Dropdown::caption_text)
        .field("item_height", &Dropdown::item_height)
        .field("list_color", &Dropdown::list_color)
        .field("item_color", &Dropdown::item_color)
        .field("item_text_color", &Dropdown::item_text_color)
        .field("on_value_changed", &Dropdown::on_value_changed);
  }

  // Selects an option (clamped into the list); notifies when the index changed.
  void set_value(int v, bool notify = true);
  void set_value_without_notify(int v) { set_value(v, false); }
  void clear_options();
  void add_options(const std::vector<std::string>& more);
  void refresh_shown_value();

  void show();
  void hide();
  bool expanded() const { return bool(list_); }
  GameObject* list() const { return list_.get(); }

  void start() override { refresh_shown_value(); }
  void pointer_click(const PointerEvent&) override { expanded() ? hide() : show(); }
  void on_disable() override { hide(); }
  void on_destroy() override { hide(); }

 private:
  Ref<GameObject> list_;
  Ref<GameObject> blocker_;
};

}  // namespace rb

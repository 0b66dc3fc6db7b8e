// A one-line text input: a click focuses it (and asks the device for text input, which on a
// phone brings up the on-screen keyboard); typed text goes in at the caret, Backspace / Delete /
// arrows / Home / End edit, Return or a click elsewhere ends the edit. `character_limit` counts
// characters (code points), not bytes; control characters are never inserted.
#pragma once

#include <string>

#include "platform/ui/selectable.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_event.h"

namespace rb {

class InputField : public Selectable {
 public:
  std::string text;
  Ref<Text> text_component;  // shows the text
  Ref<Text> placeholder;     // shown while the text is empty and the field is not focused
  int character_limit = 0;   // 0: no limit
  bool read_only = false;
  UIEvent<const std::string&> on_value_changed;
  UIEvent<const std::string&> on_end_edit;

  static void declare(Declare<InputField>& d) {
    d.base<Selectable>()
        .field("text", &InputField::text)
        .field("text_component", &InputField::text_component)
        .field("placeholder", &InputField::placeholder)
        .field("character_limit", &InputField::character_limit)
        .field("read_only", &InputField::read_only)
        .field("on_value_changed", &InputField::on_value_changed)
        .field("on_end_edit", &InputField::on_end_edit);
  }

  bool focused() const { return focused_; }
  void focus();
  void unfocus();  // ends the edit
  int caret() const { return caret_; }  // byte index into text
  void set_caret(int byte_index);
  // Sets the text from code (cut to the limit), caret at the end; notifies a change.
  void set_text(const std::string& t);
  // Inserts typed UTF-8 at the caret, dropping control characters and what passes the limit.
  void insert(std::string_view utf8);
  void backspace();
  void delete_forward();

  void pointer_click(const PointerEvent&) override { focus(); }
  void update() override;       // editing keys
  void late_update() override;  // shows text / placeholder / caret
  void on_disable() override;

 private:
  void changed();
  bool focused_ = false;
  int caret_ = 0;
};

}  // namespace rb

/*
 * Edits a UTF-8 string in place, with the caret kept as a byte index that must rest on a character
 * boundary. Focus state is shared with the UI, which tracks one focused field, and with the
 * device's text input. Key handling in update() changes the string and caret, and late_update()
 * then copies them to the visible text components.
 */
#include "platform/ui/input_field.h"

#include <algorithm>

#include "platform/app/runner/device.h"
#include "platform/core/world.h"
#include "platform/ui/ui.h"

namespace rb {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

size_t count_code_points(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += !is_continuation(c);
  return n;
}

}  // namespace

void InputField::focus() {
  if (!accepts_pointer() || read_only) return;
  UI& ui = UI::of(world());
  if (ui.focused_field() != this) ui.set_focused_field(this);
  if (focused_) return;
  focused_ = true;
  caret_ = int(text.size());
  if (app::Backend* b = Device::of(world()).backend()) b->start_text_input();
}

void InputField::unfocus() {
  if (!focused_) return;
  // Cleared before the calls below, so a nested unfocus() returns at the guard and the edit ends
  // once.
  focused_ = false;
  UI& ui = UI::of(world());
  if (ui.focused_field() == this) ui.set_focused_field(nullptr);
  if (app::Backend* b = Device::of(world()).backend()) b->stop_text_input();
  on_end_edit.invoke(text);
}

void InputField::on_disable() { unfocus(); }

void InputField::set_caret(int i) {
  // Clamps, then steps back to the lead byte: in a two-byte character, index 1 becomes 0.
  i = std::clamp(i, 0, int(text.size()));
  while (i > 0 && i < int(text.size()) && is_continuation(static_cast<unsigned char>(text[size_t(i)]))) --i;
  caret_ = i;
}

void InputField::set_text(const std::string& t) {
  std::string before = text;
  text.clear();
  caret_ = 0;
  // The old text is cleared first so that the limit counts only the new characters; insert()
  // applies the same filtering as typing.
  insert(t);
  caret_ = int(text.size());
  if (text != before) on_value_changed.invoke(text);
}

void InputField::insert(std::string_view utf8) {
  std::string add;
  size_t have = count_code_points(text);
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. Unmatched bytes get
    // length 1 and are rejected below.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    // A sequence cut off at the end of the input is dropped, not stored in part.
    if (i + len > utf8.size()) break;
    bool ok = len > 1 || (c >= 0x20 && c != 0x7f);
    for (size_t k = 1; k < len && ok; ++k) ok = is_continuation(static_cast<unsigned char>(utf8[i + k]));
    if (c >= 0x80 && len == 1) ok = false;  // a stray continuation or invalid lead byte
    if (ok) {
      if (character_limit > 0 && have >= size_t(character_limit)) break;
      add.append(utf8.substr(i, len));
      ++have;
    }
    i += len;
  }
  if (add.empty()) return;
  // The text field is public and may have changed since the last edit, so the caret is brought
  // back into range before it is used as an offset.
  set_caret(caret_);
  text.insert(size_t(caret_), add);
  caret_ += int(add.size());
  changed();
}

void InputField::backspace() {
  set_caret(caret_);
  if (caret_ <= 0) return;
  // Walks back over continuation bytes so the whole character goes: with the caret after a
  // two-byte character at the start, from goes 1, then 0, and both bytes are erased.
  int from = caret_ - 1;
  while (from > 0 && is_continuation(static_cast<unsigned char>(text[size_t(from)]))) --from;
  text.erase(size_t(from), size_t(caret_ - from));
  caret_ = from;
  changed();
}

void InputField::delete_forward() {
  set_caret(caret_);
  if (caret_ >= int(text.size())) return;
  size_t to = size_t(caret_) + 1;
  while (to < text.size() && is_continuation(static_cast<unsigned char>(text[to]))) ++to;
  text.erase(size_t(caret_), to - size_t(caret_));
  changed();
}

void InputField::changed() { on_value_changed.invoke(text); }

void InputField::update() {
  if (!focused_) return;
  Input& in = world().input();
  if (in.get_key_down("Backspace")) backspace();
  if (in.get_key_down("Delete")) delete_forward();
  if (in.get_key_down("LeftArrow") && caret_ > 0) {
    int i = caret_ - 1;
    while (i > 0 && is_continuation(static_cast<unsigned char>(text[size_t(i)]))) --i;
    caret_ = i;
  }
  if (in.get_key_down("RightArrow") && caret_ < int(text.size())) {
    int i = caret_ + 1;
    while (i < int(text.size()) && is_continuation(static_cast<unsigned char>(text[size_t(i)]))) ++i;
    caret_ = i;
  }
  if (in.get_key_down("Home")) caret_ = 0;
  if (in.get_key_down("End")) caret_ = int(text.size());
  // Escape ends the edit like Return does; the typed text is kept, not reverted.
  if (in.get_key_down("Return") || in.get_key_down("KeypadEnter") || in.get_key_down("Escape")) unfocus();
}

void InputField::late_update() {
  Selectable::late_update();
  bool empty = text.empty();
  if (Text* t = text_component.get()) {
    t->text = text;
    t->caret = focused_ ? caret_ : -1;
  }
  if (Text* p = placeholder.get()) {
    // Switches the placeholder only when its state differs from the wanted one.
    if (p->game_object().active_self() != (empty && !focused_)) p->game_object().set_active(empty && !focused_);
  }
}

}  // namespace rb

// The board's headline: the turn's state in Thai with an English line under it, and the square
// the piece is on. A view of Control_Game only; the turn itself never writes text.
#pragma once

#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace rb {

class DiceStatusLabel : public Component {
 public:
  Ref<Text> label;    // the state's value, in Thai
  Ref<Text> english;  // the same in English
  Ref<Text> square;   // "ช่อง 4 / 24 · Square 4 of 24"

  static void declare(Declare<DiceStatusLabel>& d) {
    d.field("label", &DiceStatusLabel::label)
        .field("english", &DiceStatusLabel::english)
        .field("square", &DiceStatusLabel::square);
  }
  void update() override;

  // The English words for a state value; empty for anything else.
  static const char* english_of(const std::string& status);
};

}  // namespace rb

// One hero button of the hero bar (template "BtnHero"): a kind's picture, its cost, its hotkey
// and a cooldown overlay. The hotkey follows the button's place in the bar, not the kind: the
// button at place p takes the settings asset's KeyHero[p], for places 0 to 28 only.
#pragma once

#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace rb {

class BtnHero : public Component {
 public:
  int32_t idd = 0;          // hero kind (catalogue index)
  Ref<Image> img_hero;      // the kind's picture
  Ref<Text> txt_hero;       // hotkey label
  Ref<Text> txt_box;        // cost in box points
  KeyCode Key;              // hotkey; an empty name is no hotkey
  Ref<Image> img_delay;     // filled cooldown overlay, inactive while ready
  float time = 0;           // seconds of cooldown left; 0 or less is ready
  float Delaytime = 0;      // the kind's full cooldown, seconds

  static constexpr int kLastHotkeyPlace = 28;

  static void declare(Declare<BtnHero>& d) {
    d.field("idd", &BtnHero::idd)
        .field("img_hero", &BtnHero::img_hero)
        .field("txt_hero", &BtnHero::txt_hero)
        .field("txt_box", &BtnHero::txt_box)
        .field("Key", &BtnHero::Key)
        .field("img_delay", &BtnHero::img_delay)
        .field("time", &BtnHero::time)
        .field("Delaytime", &BtnHero::Delaytime)
        .method("setTime", &BtnHero::setTime);
  }

  void start() override;
  void update() override;
  // Starts the kind's cooldown on this button.
  void setTime();
  bool ready() const { return time <= 0; }

 private:
  float kind_delay() const;
};

}  // namespace rb

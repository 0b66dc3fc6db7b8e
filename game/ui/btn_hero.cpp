/*
 * Counts the button's cooldown down by frame time and shrinks the overlay with it, while the
 * hotkey recruits through the hero bar just as a click does. The bar calls setTime after a recruit
 * and reads `time` to see whether the button is ready. A key press is passed on even during the
 * cooldown, and the bar refuses it.
 */
#include "game/ui/btn_hero.h"

#include "game/data/scr_game_data.h"
#include "game/ui/ui_hero.h"

namespace rb {

float BtnHero::kind_delay() const {
  const Scr_GameData* data = Scr_GameData::In(world());
  if (!data || idd < 0 || idd >= int(data->hero_data.size())) return 0;
  return data->hero_data[size_t(idd)].delay;
}

void BtnHero::start() {
  const int place = transform().sibling_index();
  const Scr_GameData* data = Scr_GameData::In(world());
  if (data && place < int(data->KeyHero.size()) && place <= kLastHotkeyPlace) {
    Key = data->KeyHero[size_t(place)];
    if (txt_hero) txt_hero->text = Key.name;
  } else {
    Key = KeyCode{};
    if (txt_hero) txt_hero->text = "";
  }
  time = 0;
  Delaytime = kind_delay();
  if (img_delay) img_delay->game_object().set_active(false);
}

void BtnHero::update() {
  World& w = world();
  if (time > 0) {
    time -= w.delta_time();
    // With Delaytime 8 and 2 seconds left the overlay is 0.25 full; the max covers the last step,
    // which can take `time` below zero.
    if (Image* overlay = img_delay.get())
      overlay->fill_amount = Delaytime > 0 ? std::max(0.0f, time / Delaytime) : 0.0f;
  } else if (img_delay) {
    img_delay->game_object().set_active(false);
  }
  if (!Key.name.empty() && w.input().get_key_down(Key.name))
    if (UI_Hero* bar = UI_Hero::In()) bar->CreHero(idd);
}

void BtnHero::setTime() {
  time = Delaytime = kind_delay();
  if (Image* overlay = img_delay.get()) {
    overlay->game_object().set_active(true);
    overlay->fill_amount = time > 0 ? 1.0f : 0.0f;
  }
}

RB_COMPONENT(BtnHero)

}  // namespace rb

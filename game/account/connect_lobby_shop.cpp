// The lobby's hero shop and its account push: the Connect_Lobby methods of the gold economy.
//
// The shop is rebuilt from scratch (one entry per catalogue kind, in catalogue order) at lobby
// start, after every purchase attempt and after a login; 18 small entries cost nothing worth
// keeping them for.
#include "game/account/account_link.h"
#include "game/account/gold_economy.h"
#include "game/audio/game_sound.h"
#include "game/data/scr_game_data.h"
#include "game/net/connect_lobby.h"
#include "game/ui/hero_picture.h"
#include "platform/ui/ui_components.h"

namespace rb {

void Connect_Lobby::show_gold() {
  if (Text* t = txt_gold.get()) t->text = gold::label(world().store().get_int("gold"));
}

void Connect_Lobby::laodHero() {
  if (GameObject* box = contac_buyHero.get()) {
    Transform& t = box->transform();
    for (int i = 0; i < t.child_count(); ++i) world().destroy(&t.child(i)->game_object());
  }
  if (const Scr_GameData* data = Scr_GameData::In())
    for (int i = 0; i < int(data->hero_data.size()); ++i) GeTHero(i);
  show_gold();
}

void Connect_Lobby::GeTHero(int idd) {
  const Scr_GameData* data = Scr_GameData::In();
  GameObject* box = contac_buyHero.get();
  if (!data || !box || idd < 0 || idd >= int(data->hero_data.size())) return;
  GameObject* entry = world().instantiate("BuyHero", Vec3(0, 0, 0), Quat(1, 0, 0, 0));
  if (!entry) return;
  entry->transform().set_parent(&box->transform(), false);
  entry->transform().set_as_last_sibling();
  Transform& et = entry->transform();
  if (Transform* pic = et.child(0))
    if (auto* img = pic->game_object().get_component<Image>())
      if (const Template* t = data->hero_data[size_t(idd)].objHero.get()) img->sprite = kind_picture(*t);
  if (Transform* price = et.child(1))
    if (auto* txt = price->game_object().get_component<Text>())
      txt->text = gold::owned_in_shop(world().store(), idd) ? "" : gold::label(data->hero_data[size_t(idd)].gold);
  if (auto* button = entry->get_component<Button>()) {
    Ref<Connect_Lobby> self(this);
    button->add_listener([self, idd] {
      if (Connect_Lobby* lobby = self.get()) lobby->BuyHero(idd);
    });
  }
}

void Connect_Lobby::BuyHero(int idd) {
  const Scr_GameData* data = Scr_GameData::In();
  if (!data || idd < 0 || idd >= int(data->hero_data.size())) return;
  SettingsStore& store = world().store();
  gold::Purchase p = gold::buy(store, idd, data->hero_data[size_t(idd)].gold);
  if (p == gold::Purchase::already_owned) return;  // nothing changes, nothing is rebuilt
  play_ui_sound(p == gold::Purchase::bought ? "purchase" : "not_enough");
  if (p == gold::Purchase::bought) AccountLink::of(world()).push_purchase(idd, store.get_int("gold"));
  show_gold();
  laodHero();
}

void Connect_Lobby::save() {
  const Scr_GameData* data = Scr_GameData::In();
  AccountLink::of(world()).push_lobby_start(world().store(), data ? int(data->hero_data.size()) : 0);
}

}  // namespace rb

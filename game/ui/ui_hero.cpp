#include "game/ui/ui_hero.h"

#include "game/audio/game_sound.h"
#include "game/data/scr_game_data.h"
#include "game/ui/btn_hero.h"
#include "game/ui/hero_picture.h"
#include "platform/net/network.h"

namespace rb {

// Reads the panel's children anew on each call, in bar order, and skips those without a BtnHero.
std::vector<BtnHero*> UI_Hero::buttons() const {
  std::vector<BtnHero*> out;
  if (GameObject* p = panel_hero.get())
    for (Transform* t : p->transform().children())
      if (auto* b = t->game_object().get_component<BtnHero>()) out.push_back(b);
  return out;
}

void UI_Hero::start() {
  World& w = world();
  w.set_singleton(this);
  const Scr_GameData* data = Scr_GameData::In(w);
  const int kinds = data ? int(data->hero_data.size()) : 0;
  SettingsStore& s = w.store();
  // The order of these loops sets the order of the buttons, and so their hotkeys, which follow the
  // place in the bar. A kind may come up in several loops; addHero drops the repeats.
  if (s.get_int("test") == 1)
    for (int i = 0; i < kinds; ++i) addHero(i);
  for (int i = 0; i < Scr_GameData::kBasicKinds; ++i) addHero(i);
  for (int i = 0; i < kinds; ++i)
    if (s.get_int("hero" + std::to_string(i)) == 1) addHero(i);
  if (s.has_key("reward") && s.get_int("reward") == 1)
    for (int i = 0; i < kRewardKinds; ++i) addHero(i);
}

void UI_Hero::addHero(int idd) {
  World& w = world();
  const Scr_GameData* data = Scr_GameData::In(w);
  GameObject* panel = panel_hero.get();
  if (!data || !panel || idd < 0 || idd >= int(data->hero_data.size())) return;
  const herogame_data& kind = data->hero_data[size_t(idd)];
  if (!kind.objHero) return;
  const std::string picture = kind_picture(*kind.objHero.get());
  // The sprite is set as soon as a button is made, so this check also sees buttons added earlier
  // in the same start.
  for (BtnHero* b : buttons())
    if (b->img_hero && b->img_hero->sprite == picture) return;

  GameObject* btn = w.instantiate("BtnHero", Vec3(0), Quat(1, 0, 0, 0));
  if (!btn) return;
  btn->transform().set_parent(&panel->transform(), false);
  auto* bh = btn->get_component<BtnHero>();
  if (!bh) {
    w.log().error("BtnHero: the template has no BtnHero component");
    w.destroy(btn);
    return;
  }
  bh->idd = idd;
  if (bh->img_hero) bh->img_hero->sprite = picture;
  // This label goes by kind index, while BtnHero::start writes it by place: kind 12 at place 4
  // ends up showing KeyHero[4].
  if (bh->txt_hero) bh->txt_hero->text = idd < int(data->KeyHero.size()) ? data->KeyHero[size_t(idd)].name : "";
  if (bh->txt_box) bh->txt_box->text = std::to_string(kind.box);
  if (auto* button = btn->get_component<Button>()) {
    Ref<UI_Hero> self(this);
    button->add_listener([self, idd] {
      if (UI_Hero* bar = self.get()) bar->CreHero(idd);
    });
  }
}

void UI_Hero::CreHero(int idd) {
  World& w = world();
  Player_Control* p = player.get();
  if (!p) return;
  GameObject* army = p->hero.get();
  if (!army || army->transform().child_count() > kMaxHeroes - 1) return;
  const Scr_GameData* data = Scr_GameData::In(w);
  if (!data || idd < 0 || idd >= int(data->hero_data.size())) return;
  const herogame_data& kind = data->hero_data[size_t(idd)];
  if (p->player_box < kind.box) return play_ui_sound("not_enough");
  BtnHero* ready = nullptr;
  for (BtnHero* b : buttons())
    if (b->idd == idd && b->time <= 0) {
      ready = b;
      break;
    }
  if (!ready) return;

  p->player_box -= kind.box;
  const std::string path = "Hero/" + kind.objHero.name();
  GameObject* hero = nullptr;
  if (auto* view = p->game_object().get_component<net::NetworkView>())
    hero = net::Network::of(w).instantiate(path, Vec3(500, 500, 0), Quat(1, 0, 0, 0), 0,
                                           net::Values::array({view->view_id()}));
  else  // an avatar built directly in a world (tests, benchmarks) owns plain heroes
    hero = w.instantiate(path, Vec3(500, 500, 0), Quat(1, 0, 0, 0));
  if (hero) hero->transform().set_parent(&army->transform(), false);
  play_ui_sound("recruit");
  for (BtnHero* b : buttons())
    if (b->idd == idd) b->setTime();
}

void UI_Hero::update() {
  Player_Control* p = player.get();
  if (!p) return;
  const int count = p->hero ? p->hero->transform().child_count() : 0;
  if (txt_max) txt_max->text = std::to_string(count) + "/" + std::to_string(kMaxHeroes);
  if (txt_score) txt_score->text = std::to_string(p->player_score);
  if (txt_box) txt_box->text = std::to_string(p->player_box);
  // A maximum of zero shows an empty bar instead of dividing by it.
  if (slider_Hp) slider_Hp->value = p->player_hpmax != 0 ? p->player_hp / p->player_hpmax : 0.0f;
}

void UI_Hero::BtnScan() {
  World& w = world();
  Player_Control* p = player.get();
  if (!p) return;
  if (p->player_box < kScanCost) return play_ui_sound("not_enough");
  play_ui_sound("scan");
  p->player_box -= kScanCost;
  for (GameObject* avatar : w.find_all_with_tag("Player")) {
    if (avatar == &p->game_object()) continue;
    // On the avatar it marks: created at its position as its child, so its offset is zero.
    GameObject* mark = w.instantiate("MakeR", avatar->transform().position(), Quat(1, 0, 0, 0), &avatar->transform());
    if (mark) w.destroy(mark, kScanSeconds);
  }
}

RB_COMPONENT(UI_Hero)

}  // namespace rb

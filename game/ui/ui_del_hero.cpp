#include "game/ui/ui_del_hero.h"

#include <vector>

#include "game/match/net_helpers.h"
#include "game/ui/hero_picture.h"
#include "game/ui/ui_hero.h"
#include "platform/ui/ui_components.h"

namespace rb {

namespace {

GameObject* army_of_local_avatar() {
  UI_Hero* bar = UI_Hero::In();
  Player_Control* p = bar ? bar->player.get() : nullptr;
  return p ? p->hero.get() : nullptr;
}

// The heroes of the army, in formation order, without those already on their way out (a hero
// removed this frame stays a child until the frame ends).
std::vector<GameObject*> heroes_of(GameObject& army) {
  std::vector<GameObject*> out;
  for (Transform* t : army.transform().children())
    if (!t->game_object().destroy_pending()) out.push_back(&t->game_object());
  return out;
}

}  // namespace

void UI_DelHero::loadHero() {
  World& w = world();
  GameObject* list = tac_hero.get();
  if (!list) return;
  for (Transform* t : list->transform().children()) w.destroy(&t->game_object());
  GameObject* army = army_of_local_avatar();
  if (!army) return;
  const std::vector<GameObject*> heroes = heroes_of(*army);
  const int n = int(heroes.size());
  Ref<UI_DelHero> self(this);
  for (int i = 0; i < n; ++i) {
    GameObject* entry = w.instantiate("BtnDelHero", Vec3(0), Quat(1, 0, 0, 0));
    if (!entry) return;
    entry->transform().set_parent(&list->transform(), false);
    if (Transform* first = entry->transform().child(0))
      if (auto* img = first->game_object().get_component<Image>()) img->sprite = hero_picture(*heroes[size_t(i)]);
    if (auto* b = entry->get_component<Button>())
      b->add_listener([self, i, n] {
        if (UI_DelHero* panel = self.get()) panel->delHero(i, n);
      });
  }
}

void UI_DelHero::delHero(int num, int numMax) {
  GameObject* army = army_of_local_avatar();
  if (!army) return;
  const std::vector<GameObject*> heroes = heroes_of(*army);
  if (int(heroes.size()) != numMax) {
    loadHero();
    return;
  }
  if (num >= 0 && num < int(heroes.size())) match::net_destroy(*heroes[size_t(num)]);
  invoke("loadHero", kRefreshDelay);
}

RB_COMPONENT(UI_DelHero)

}  // namespace rb

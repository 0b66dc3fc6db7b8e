/*
 * Lists one entry for each child of the local avatar's army, which is reached through the hero
 * bar. An entry's click carries its index and the army size at listing time, and delHero uses the
 * index only if that size still holds. After a dismissal a delayed loadHero rebuilds the list.
 */
#include "game/ui/ui_del_hero.h"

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

}  // namespace

void UI_DelHero::loadHero() {
  World& w = world();
  GameObject* list = tac_hero.get();
  if (!list) return;
  // Old entries go before the army is looked up, so without an avatar the list ends up empty.
  for (Transform* t : list->transform().children()) w.destroy(&t->game_object());
  GameObject* army = army_of_local_avatar();
  if (!army) return;
  const int n = army->transform().child_count();
  // The listener holds a Ref instead of a raw `this`, so a click after the panel is gone does
  // nothing.
  Ref<UI_DelHero> self(this);
  for (int i = 0; i < n; ++i) {
    GameObject* entry = w.instantiate("BtnDelHero", Vec3(0), Quat(1, 0, 0, 0));
    if (!entry) return;
    entry->transform().set_parent(&list->transform(), false);
    if (Transform* first = entry->transform().child(0))
      if (auto* img = first->game_object().get_component<Image>())
        img->sprite = hero_picture(army->transform().child(i)->game_object());
    if (auto* b = entry->get_component<Button>())
      b->add_listener([self, i, n] {
        if (UI_DelHero* panel = self.get()) panel->delHero(i, n);
      });
  }
}

void UI_DelHero::delHero(int num, int numMax) {
  GameObject* army = army_of_local_avatar();
  if (!army) return;
  // Listed with 5 heroes and now 4, index 3 may name a different hero, so nothing is dismissed.
  if (army->transform().child_count() != numMax) {
    loadHero();
    return;
  }
  if (Transform* h = army->transform().child(num)) match::net_destroy(h->game_object());
  invoke("loadHero", kRefreshDelay);
}

RB_COMPONENT(UI_DelHero)

}  // namespace rb

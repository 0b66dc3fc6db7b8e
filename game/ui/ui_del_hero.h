// The hero removal panel: while shown it lists the local avatar's heroes in army order, each
// entry showing the hero's picture; clicking one dismisses that hero on every device (nothing is
// refunded) and the list is rebuilt half a second later. A click on a list that no longer
// matches the army's size only rebuilds it.
#pragma once

#include "platform/core/world.h"

namespace rb {

class UI_DelHero : public Component {
 public:
  Ref<GameObject> tac_hero;  // the entries' container

  static constexpr float kRefreshDelay = 0.5f;

  static void declare(Declare<UI_DelHero>& d) {
    d.field("tac_hero", &UI_DelHero::tac_hero).method("loadHero", &UI_DelHero::loadHero);
  }
  static UI_DelHero* In() { return current_singleton<UI_DelHero>(); }

  void start() override { world().set_singleton(this); }
  void on_enable() override { loadHero(); }

  void loadHero();
  void delHero(int num, int numMax);
};

}  // namespace rb

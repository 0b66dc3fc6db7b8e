// A box of the arena. Whatever breaks it pays an avatar: a bullet pays its shooter, a hero pays
// its owner (through Hero_Control::addBox), an avatar that runs into it pays itself; bots earn
// twice what players do from bullets and bodies. A broken box is hidden at once, so it cannot pay
// twice in the frame it breaks, and goes at the frame's end. Boxes are local to each device.
#pragma once

#include "platform/core/world.h"

namespace rb {

class ScrBox : public Component {
 public:
  RB_NO_DECLARATIONS(ScrBox)

  void on_trigger_enter_2d(Collider2D& other) override;

  static constexpr const char* kTag = "Box";
  static constexpr const char* kResourcePath = "Box";

  // Box points paid for a box broken by a player's bullet or body, a bot's, and a hero.
  static constexpr int kPlayerPay = 10;
  static constexpr int kBotPay = 20;
  static constexpr int kHeroPay = 30;

  // Pays one broken box to an avatar, player or bot, by what it is.
  static void pay_avatar(GameObject& avatar);

 private:
  void hide();
  bool broken_ = false;
};

}  // namespace rb

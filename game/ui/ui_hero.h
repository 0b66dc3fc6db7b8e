// The hero bar: the local player's readouts (score, box points, army size out of 18, health),
// one button per hero kind the player may recruit in this match, the scan, and the end panel the
// avatar shows when it dies. Recruiting and the scan refuse silently and cost nothing when they
// cannot be done.
#pragma once

#include "game/match/player_control.h"
#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace rb {

class BtnHero;

class UI_Hero : public Component {
 public:
  Ref<Player_Control> player;  // the local avatar, set when it starts
  Ref<GameObject> panel_hero;  // the buttons, in bar order
  Ref<GameObject> panel_end;   // shown when the local avatar dies
  Ref<Text> txt_score;
  Ref<Text> txt_box;
  Ref<Text> txt_max;
  Ref<Slider> slider_Hp;       // health, 0..1
  Ref<GameObject> btnScan;     // its click is bound to BtnScan in the scene

  static constexpr int kMaxHeroes = 18;
  static constexpr int kScanCost = 20;       // box points
  static constexpr float kScanSeconds = 5;   // how long a marker stays
  static constexpr int kRewardKinds = 10;    // kinds 0..9 come with a rewarded video

  static void declare(Declare<UI_Hero>& d) {
    d.field("player", &UI_Hero::player)
        .field("panel_hero", &UI_Hero::panel_hero)
        .field("panel_end", &UI_Hero::panel_end)
        .field("txt_score", &UI_Hero::txt_score)
        .field("txt_box", &UI_Hero::txt_box)
        .field("txt_max", &UI_Hero::txt_max)
        .field("slider_Hp", &UI_Hero::slider_Hp)
        .field("btnScan", &UI_Hero::btnScan)
        .method("BtnScan", &UI_Hero::BtnScan);
  }

  static UI_Hero* In() { return current_singleton<UI_Hero>(); }

  void start() override;   // builds the bar
  void update() override;  // readouts

  // A button for kind `idd`, unless the bar has one with the same picture.
  void addHero(int idd);
  // One hero of kind `idd` for the local avatar, if it can be had.
  void CreHero(int idd);
  void BtnScan();

  std::vector<BtnHero*> buttons() const;
};

}  // namespace rb

// The settings panel, in the lobby and in the match (template "SettingsPanel"): sound and music
// levels, mute, the outline effect, the render scale, the frame rate line, and "Reset progress"
// behind a confirmation (lobby only). Every change is saved and applied at once (GameSettings).
// The match also keeps a mute button on screen beside the panel's button.
#pragma once

#include "game/audio/game_sound.h"
#include "platform/core/world.h"
#include "platform/ui/ui_components.h"

namespace rb {

class UI_Settings : public Component {
 public:
  Ref<GameObject> panel;       // the panel with its dimmed backdrop, hidden until opened
  Ref<GameObject> confirm;     // the reset's confirmation, inside the panel
  Ref<Slider> sound, music, render_scale;
  Ref<Text> txt_mute, txt_outline, txt_fps, txt_scale;
  Ref<Image> img_mute;         // the match's mute button picture
  Ref<Text> fps_label;         // the frame rate line, shown when chosen
  Ref<GameObject> btn_reset;   // "Reset progress"
  bool allow_reset = true;     // the lobby; a match keeps the progress it is making

  static void declare(Declare<UI_Settings>& d) {
    d.field("panel", &UI_Settings::panel)
        .field("confirm", &UI_Settings::confirm)
        .field("sound", &UI_Settings::sound)
        .field("music", &UI_Settings::music)
        .field("render_scale", &UI_Settings::render_scale)
        .field("txt_mute", &UI_Settings::txt_mute)
        .field("txt_outline", &UI_Settings::txt_outline)
        .field("txt_fps", &UI_Settings::txt_fps)
        .field("txt_scale", &UI_Settings::txt_scale)
        .field("img_mute", &UI_Settings::img_mute)
        .field("fps_label", &UI_Settings::fps_label)
        .field("btn_reset", &UI_Settings::btn_reset)
        .field("allow_reset", &UI_Settings::allow_reset)
        .method("Open", &UI_Settings::Open)
        .method("Close", &UI_Settings::Close)
        .method("ToggleMute", &UI_Settings::ToggleMute)
        .method("ToggleOutline", &UI_Settings::ToggleOutline)
        .method("ToggleFps", &UI_Settings::ToggleFps)
        .method("AskReset", &UI_Settings::AskReset)
        .method("ConfirmReset", &UI_Settings::ConfirmReset)
        .method("CancelReset", &UI_Settings::CancelReset);
  }
  void start() override;
  void update() override;

  void Open();
  void Close();
  void ToggleMute();
  void ToggleOutline();
  void ToggleFps();
  void AskReset();
  // Deletes the player's progress (gold, heroes, rewards, the board): every saved key but the
  // settings, then starts the game afresh from its loading scene.
  void ConfirmReset();
  void CancelReset();

  GameSettings settings;

 private:
  void change();    // save, apply, show
  void refresh();   // the controls from `settings`
  double fps_time_ = 0;
  int fps_frames_ = 0;
};

}  // namespace rb

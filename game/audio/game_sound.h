// The game's sounds and the player's sound and quality settings.
//
// Game code plays an event's sound with one line at the event:
//   play_sound("box_break", box_position);   // heard from where it happened
//   play_ui_sound("click");                  // a button, the shop: centred, full level
//
// GameSettings are saved in the store under keys of our own; apply() puts them into effect at
// once (the sound levels, the outline effect of the match, the render scale, the frame rate line).
// SoundRules is the world's service that keeps the settings applied and the game quiet while a
// video ad plays (the house ads and the page's own).
#pragma once

#include <functional>
#include <string_view>

#include "platform/audio/audio_service.h"
#include "platform/core/world.h"

namespace rb {

void play_sound(std::string_view clip, Vec3 at, float volume = 1);
void play_ui_sound(std::string_view clip, float volume = 1);
// A sound at the end of an ad (its reward): the ad is over, so its silence ends now.
void play_after_ad(World& w, std::string_view clip);
// A die hit something: louder by the impulse (kg·m/s) of the blow.
void play_dice_clack(Vec3 at, float impulse);
// The page's own video ad is on screen (the browser build shows it over the canvas).
void set_page_ad_playing(bool on);

struct GameSettings {
  // Keys of the saved store.
  static constexpr const char* kSoundVolume = "sound_volume";  // 0..100, default 80
  static constexpr const char* kMusicVolume = "music_volume";  // 0..100, default 60
  static constexpr const char* kMuted = "sound_muted";         // 0 or 1
  static constexpr const char* kOutline = "quality_outline";   // 1 (default) or 0
  static constexpr const char* kRenderScale = "render_scale";  // 50..100 percent, default 100
  static constexpr const char* kShowFps = "show_fps";          // 0 or 1

  int sound = 80, music = 60;
  bool muted = false;
  bool outline = true;
  int render_scale = 100;
  bool show_fps = false;

  static GameSettings read(const SettingsStore& s);
  void write(SettingsStore& s) const;
  // Into effect in `w` now.
  void apply(World& w) const;
};

class SoundRules : public Service {
 public:
  explicit SoundRules(World& w);
  static SoundRules& of(World& w);  // created on first use, with the saved settings applied
  // Where the render scale goes (the app's backend); unset: not available on this build.
  std::function<void(float)> set_render_scale;
  void net_dispatch() override;
  void scene_started() override;
  bool page_ad = false;

 private:
  World& world_;
};

}  // namespace rb

namespace rb {
// The device's sound for the app's world: the system output (`system`), or none. A missing or
// broken output gives one warning and a silent game that plays on.
void open_game_audio(World& w, bool system);
}  // namespace rb

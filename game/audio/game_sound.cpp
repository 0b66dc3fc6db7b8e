#include "game/audio/game_sound.h"

#include <algorithm>

#include "platform/ads/advertisement.h"
#include "platform/audio/audio_components.h"
#include "platform/ui/ui_service.h"

namespace rb {

namespace {
// The scenes' listeners and music sources, and the bullets' shots, are components in content:
// every program that links the game knows their classes.
[[maybe_unused]] const bool kAudioTypes = (register_audio_types(), true);
}  // namespace

void play_sound(std::string_view clip, Vec3 at, float volume) {
  if (World* w = World::current()) AudioService::of(*w).play(clip, at, PlayOptions{volume});
}

void play_ui_sound(std::string_view clip, float volume) {
  if (World* w = World::current()) AudioService::of(*w).play_ui(clip, volume);
}

void play_after_ad(World& w, std::string_view clip) {
  SoundRules::of(w).page_ad = false;
  AudioService::of(w).set_muted(AudioService::Mute::ad, false);
  AudioService::of(w).play_ui(clip);
}

void play_dice_clack(Vec3 at, float impulse) {
  // A soft touch (about 2) is barely heard, a throw's first landing (20 and more) at full level.
  constexpr float kQuiet = 2, kLoud = 20;
  if (impulse < kQuiet) return;
  if (World* w = World::current())
    AudioService::of(*w).play("dice_clack", at, PlayOptions{std::min(1.0f, impulse / kLoud), 1, false});
}

void set_page_ad_playing(bool on) {
  if (World* w = World::current()) {
    SoundRules::of(*w).page_ad = on;
    AudioService::of(*w).set_muted(AudioService::Mute::ad, on);
  }
}

// ---- settings ----------------------------------------------------------------------------------

GameSettings GameSettings::read(const SettingsStore& s) {
  GameSettings g;
  auto num = [&](const char* k, int def, int lo, int hi) {
    return s.has_key(k) && !s.is_string(k) ? std::clamp(s.get_int(k), lo, hi) : def;
  };
  g.sound = num(kSoundVolume, g.sound, 0, 100);
  g.music = num(kMusicVolume, g.music, 0, 100);
  g.muted = num(kMuted, 0, 0, 1) != 0;
  g.outline = num(kOutline, 1, 0, 1) != 0;
  g.render_scale = num(kRenderScale, g.render_scale, 50, 100);
  g.show_fps = num(kShowFps, 0, 0, 1) != 0;
  return g;
}

void GameSettings::write(SettingsStore& s) const {
  s.set_int(kSoundVolume, std::clamp(sound, 0, 100));
  s.set_int(kMusicVolume, std::clamp(music, 0, 100));
  s.set_int(kMuted, muted ? 1 : 0);
  s.set_int(kOutline, outline ? 1 : 0);
  s.set_int(kRenderScale, std::clamp(render_scale, 50, 100));
  s.set_int(kShowFps, show_fps ? 1 : 0);
}

void GameSettings::apply(World& w) const {
  auto& a = AudioService::of(w);
  a.set_volumes(static_cast<float>(sound) / 100.0f, static_cast<float>(music) / 100.0f);
  a.set_muted(AudioService::Mute::setting, muted);
  // The outline pass is the match's most expensive drawing: off, the frame skips it whole. It is
  // found by its declared name, so the settings need none of the match's drawing code.
  for (GameObject* o : w.objects())
    if (auto* outline_pass = o->get_component("OutlineSystem")) outline_pass->set_enabled(this->outline);
  if (auto* rules = w.service<SoundRules>(); rules && rules->set_render_scale)
    rules->set_render_scale(static_cast<float>(render_scale) / 100.0f);
}

// ---- rules -------------------------------------------------------------------------------------

SoundRules::SoundRules(World& w) : world_(w) {
  UiService::of(w).on_button_click = [&w](Button&) { AudioService::of(w).play_ui("click"); };
}

SoundRules& SoundRules::of(World& w) {
  if (auto* s = w.service<SoundRules>()) return *s;
  auto& r = w.add_service(std::make_unique<SoundRules>(w));
  GameSettings::read(w.store()).apply(w);
  return r;
}

void SoundRules::net_dispatch() {
  auto* house = world_.service<ads::Advertisement>();
  const bool ad = page_ad || (house && house->showing() != nullptr);
  AudioService::of(world_).set_muted(AudioService::Mute::ad, ad);
}

void SoundRules::scene_started() { GameSettings::read(world_.store()).apply(world_); }

}  // namespace rb

namespace rb {

void open_game_audio(World& w, bool system) {
  SoundRules::of(w);
  if (!system) return;
  std::string err;
  auto d = audio::Device::open_system(err);
  if (!d) {
    w.log().warning("audio: " + err + "; the game plays on without sound");
    return;
  }
  AudioService::of(w).attach(std::shared_ptr<audio::Device>(std::move(d)));
}

}  // namespace rb

#include "platform/audio/audio_components.h"

#include "platform/core/game_object.h"
#include "platform/core/world.h"

namespace rb {

void AudioListener::late_update() { AudioService::of(world()).set_listener(transform().position()); }

void AudioSource::start() {
  if (play_on_start) Play();
}

void AudioSource::Play() {
  auto& a = AudioService::of(world());
  if (music) {
    a.play_music(clip, fade);
    return;
  }
  a.stop(voice_);
  voice_ = a.play(clip, transform().position(), PlayOptions{volume, pitch, spatial, loop});
  // A loop moves with its object; a one-shot stays where it was played (a bullet's shot at the gun).
  if (loop && spatial) a.follow(voice_, &game_object());
}

void AudioSource::Stop() {
  auto& a = AudioService::of(world());
  if (music) a.stop_music(fade);
  else a.stop(voice_);
  voice_ = {};
}

bool AudioSource::is_playing() const { return AudioService::of(world()).playing(voice_); }

// A looping sound belongs to its object; a one-shot (a bullet's shot) outlives a bullet that
// hits at once.
void AudioSource::on_disable() {
  if (loop && !music) Stop();
}
void AudioSource::on_destroy() {
  if (loop && !music) Stop();
}

void register_audio_types() {
  register_component<AudioListener>("AudioListener");
  register_component<AudioSource>("AudioSource");
}

}  // namespace rb

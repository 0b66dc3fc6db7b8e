// The sound components. AudioListener marks where the world is heard from (the main camera);
// AudioSource plays a clip of its own from its object's position: a looping hum, a bullet's shot
// (play_on_start in the bullet's template), or a scene's music (music: the music channel, with a
// cross-fade from the previous scene's).
#pragma once

#include <string>

#include "platform/audio/audio_service.h"
#include "platform/core/component.h"
#include "platform/core/reflect.h"

namespace rb {

class AudioListener : public Component {
 public:
  static void declare(Declare<AudioListener>&) {}
  void late_update() override;
  void start() override { late_update(); }
};

class AudioSource : public Component {
 public:
  std::string clip;          // a name of the sound table, e.g. "shot_fire"
  float volume = 1;          // 0..1, times the clip's own
  float pitch = 1;           // playback rate
  bool loop = false;
  bool spatial = true;       // panned and faded by its position against the listener
  bool play_on_start = false;
  bool music = false;        // the music channel: cross-fades, follows the music volume
  float fade = 1.5f;         // music: seconds of the cross-fade

  static void declare(Declare<AudioSource>& d) {
    d.field("clip", &AudioSource::clip)
        .field("volume", &AudioSource::volume)
        .field("pitch", &AudioSource::pitch)
        .field("loop", &AudioSource::loop)
        .field("spatial", &AudioSource::spatial)
        .field("play_on_start", &AudioSource::play_on_start)
        .field("music", &AudioSource::music)
        .field("fade", &AudioSource::fade)
        .method("Play", &AudioSource::Play)
        .method("Stop", &AudioSource::Stop);
  }
  void start() override;
  void on_disable() override;
  void on_destroy() override;

  void Play();
  // A loop stops at once; a one-shot already playing is left to finish unless `now`.
  void Stop();
  bool is_playing() const;

 private:
  AudioService::Voice voice_;
};

void register_audio_types();

}  // namespace rb

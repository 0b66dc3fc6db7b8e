#include "platform/audio/audio_service.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <AL/al.h>

#include "platform/audio/audio_components.h"
#include "platform/audio/synth.h"

namespace rb {

#ifndef RINGBOUND_SOUNDS_DIR
#define RINGBOUND_SOUNDS_DIR "content/sounds"
#endif

AudioService& AudioService::of(World& w) {
  if (auto* s = w.service<AudioService>()) return *s;
  return w.add_service(std::make_unique<AudioService>(w));
}

AudioService::AudioService(World& w) : world_(w), sounds_dir_(RINGBOUND_SOUNDS_DIR) {
  register_audio_types();
  // An installed game keeps its compiled sounds in its content folder; the build tree keeps them
  // beside the binaries (the content folder there holds only the table they are made from).
  const auto installed = w.content().root() / "sounds";
  if (std::filesystem::exists(installed / "index.json")) sounds_dir_ = installed.string();
}

AudioService::~AudioService() { release_sources(); }

void AudioService::release_sources() {
  if (!device_) return;
  device_->make_current();
  for (auto& s : slots_) {
    if (s.source) {
      alSourceStop(s.source);
      alDeleteSources(1, &s.source);
    }
    s = Slot{};
  }
  for (int i = 0; i < 2; ++i) {
    if (music_src_[i]) {
      alSourceStop(music_src_[i]);
      alDeleteSources(1, &music_src_[i]);
    }
    music_src_[i] = 0;
  }
  for (auto& [name, l] : loaded_)
    if (l.buffer) alDeleteBuffers(1, &l.buffer);
  loaded_.clear();
}

void AudioService::attach(std::shared_ptr<audio::Device> d) {
  release_sources();
  device_ = std::move(d);
  if (!device_) return;
  device_->make_current();
  alDistanceModel(AL_NONE);  // the game fades by distance itself (2D, see place())
  for (auto& s : slots_) {
    alGenSources(1, &s.source);
    alSourcei(s.source, AL_SOURCE_RELATIVE, AL_TRUE);
  }
  for (int i = 0; i < 2; ++i) {
    alGenSources(1, &music_src_[i]);
    alSourcei(music_src_[i], AL_SOURCE_RELATIVE, AL_TRUE);
    alSourcei(music_src_[i], AL_LOOPING, AL_TRUE);
    alSourcef(music_src_[i], AL_GAIN, 0);
  }
  device_->pause(mutes_.count(Mute::background) != 0);
}

// ---- the table and the clips -------------------------------------------------------------------

void AudioService::load_table() {
  table_loaded_ = true;
  const std::string path = sounds_dir_ + "/index.json";
  std::ifstream in(path);
  if (!in) {
    world_.log().warning("audio: no sound table at " + path + "; every sound plays with defaults");
    return;
  }
  try {
    const Json j = Json::parse(in);
    const Json& sounds = j.contains("sounds") ? j["sounds"] : j;
    for (const auto& [name, e] : sounds.items()) {
      audio::ClipInfo ci;
      ci.priority = e.value("priority", 1);
      ci.volume = e.value("volume", 1.0f);
      ci.max_voices = std::max(1, e.value("max_voices", 4));
      ci.music = e.value("music", false);
      table_[name] = ci;
      if (e.contains("score")) scores_[name] = Score{e["score"], e.value("rate", 16000)};
    }
  } catch (const std::exception& e) {
    world_.log().error("audio: " + path + ": " + e.what());
  }
}

const audio::ClipInfo& AudioService::info(std::string_view clip) {
  if (!table_loaded_) load_table();
  static const audio::ClipInfo kDefault;
  auto it = table_.find(clip);
  return it == table_.end() ? kDefault : it->second;
}

const AudioService::Loaded* AudioService::load(const std::string& clip) {
  auto it = loaded_.find(clip);
  if (it != loaded_.end()) return it->second.ok ? &it->second : nullptr;
  if (!table_loaded_) load_table();
  Loaded& l = loaded_[clip];
  audio::Clip c;
  std::string err;
  if (auto sc = scores_.find(clip); sc != scores_.end()) {
    const audio::SynthResult r = audio::synthesize(sc->second.entry, sc->second.rate);
    if (!r.error.empty()) {
      if (reported_.insert(clip).second) world_.log().error("audio: music \"" + clip + "\": " + r.error);
      return nullptr;
    }
    c.rate = sc->second.rate;
    c.samples.resize(r.samples.size());
    for (size_t i = 0; i < r.samples.size(); ++i)
      c.samples[i] = static_cast<int16_t>(std::lround(std::clamp(r.samples[i], -1.0f, 1.0f) * 32767.0f));
  } else if (!audio::load_ogg(sounds_dir_ + "/" + clip + ".ogg", c, err)) {
    if (reported_.insert(clip).second) world_.log().error("audio: sound \"" + clip + "\": " + err);
    return nullptr;
  }
  // Stereo clips cannot be panned by OpenAL; the game's are mono, a stereo one plays centred.
  alGenBuffers(1, &l.buffer);
  l.seconds = c.seconds();
  alBufferData(l.buffer, c.channels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, c.samples.data(),
               static_cast<ALsizei>(c.samples.size() * sizeof(int16_t)), c.rate);
  l.ok = alGetError() == AL_NO_ERROR;
  if (!l.ok && reported_.insert(clip).second) world_.log().error("audio: sound \"" + clip + "\" was refused by the device");
  return l.ok ? &l : nullptr;
}

// ---- voices ------------------------------------------------------------------------------------

int AudioService::pick_slot(const std::string& clip, int priority) {
  const int cap = info(clip).max_voices;
  int same = 0, oldest_same = -1;
  for (int i = 0; i < kVoices; ++i) {
    const Slot& s = slots_[i];
    if (!s.busy || s.loop || s.clip != clip) continue;
    ++same;
    if (oldest_same < 0 || s.started_seq < slots_[oldest_same].started_seq) oldest_same = i;
  }
  if (same >= cap && oldest_same >= 0) return oldest_same;
  for (int i = 0; i < kVoices; ++i)
    if (!slots_[i].busy) return i;
  int victim = -1;
  for (int i = 0; i < kVoices; ++i) {
    const Slot& s = slots_[i];
    if (s.loop || s.priority > priority) continue;
    if (victim < 0 || s.priority < slots_[victim].priority ||
        (s.priority == slots_[victim].priority && s.started_seq < slots_[victim].started_seq))
      victim = i;
  }
  return victim;
}

AudioService::Voice AudioService::play(std::string_view clip_name, Vec3 position, const PlayOptions& o) {
  ++stats_.plays;
  if (!device_ || (muted() && !o.loop) || (sound_volume_ <= 0 && !o.loop)) {
    ++stats_.dropped;
    return {};
  }
  const std::string clip(clip_name);
  if (!o.loop && o.spatial) {
    const float fade = fade_at(position);
    if (fade <= 0) {  // out of earshot
      ++stats_.dropped;
      return {};
    }
    // The clip already started this frame: one voice is enough, placed at the nearer play.
    for (int k = 0; k < kVoices; ++k) {
      Slot& s = slots_[k];
      if (s.busy && !s.loop && s.spatial && s.started_frame == world_.clock().frame && s.clip == clip) {
        if (fade > fade_at(s.position)) {
          s.position = position;
          place(s);
        }
        ++stats_.dropped;
        return Voice{k, s.gen};
      }
    }
  }
  const audio::ClipInfo& ci = info(clip);
  const int priority = o.priority >= 0 ? o.priority : ci.priority;
  const int i = pick_slot(clip, priority);
  if (i < 0) {
    ++stats_.dropped;
    return {};
  }
  device_->make_current();
  const Loaded* l = load(clip);
  if (!l) {
    ++stats_.dropped;
    return {};
  }
  Slot& s = slots_[i];
  if (s.busy) {
    ++stats_.stolen;
    alSourceStop(s.source);
  }
  s.gen++;
  s.busy = true;
  s.loop = o.loop;
  s.spatial = o.spatial;
  s.priority = priority;
  s.started_seq = ++seq_;
  s.started_frame = world_.clock().frame;
  s.volume = ci.volume * o.volume;
  s.position = position;
  s.follow = {};
  s.clip = clip;
  const float pitch = std::clamp(o.pitch, 0.25f, 4.0f);
  s.ends_at = world_.time() + l->seconds / pitch;
  s.sent_pan = 2;
  s.sent_gain = -1;
  alSourcei(s.source, AL_BUFFER, static_cast<ALint>(l->buffer));
  alSourcei(s.source, AL_LOOPING, o.loop ? AL_TRUE : AL_FALSE);
  alSourcef(s.source, AL_PITCH, pitch);
  place(s);
  alSourcePlay(s.source);
  ++stats_.started;
  if (on_start) on_start(clip, o.volume);
  return Voice{i, s.gen};
}

float AudioService::fade_at(Vec3 p) const {
  const float dx = p.x - listener_.x, dy = p.y - listener_.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  return d <= near ? 1.0f : d >= far ? 0.0f : 1.0f - (d - near) / (far - near);
}

void AudioService::place(Slot& s) {
  float pan = 0, fade = 1;
  if (s.spatial) {
    pan = std::clamp((s.position.x - listener_.x) / pan_width, -1.0f, 1.0f);
    fade = fade_at(s.position);
  }
  // On the unit circle in front of the listener: OpenAL's panning law does the rest.
  if (pan != s.sent_pan) {
    alSource3f(s.source, AL_POSITION, pan, 0, -std::sqrt(1 - pan * pan));
    s.sent_pan = pan;
  }
  const float gain = s.volume * fade * effective_sound();
  if (gain != s.sent_gain) {
    alSourcef(s.source, AL_GAIN, gain);
    s.sent_gain = gain;
  }
}

void AudioService::follow(Voice v, GameObject* o) {
  if (playing(v)) slots_[v.slot].follow = o;
}

void AudioService::apply_gain(Slot& s) { place(s); }

void AudioService::apply_all_gains() {
  if (!device_) return;
  device_->make_current();
  for (auto& s : slots_)
    if (s.busy) apply_gain(s);
  for (int i = 0; i < 2; ++i)
    alSourcef(music_src_[i], AL_GAIN,
              music_level_[i] * info(music_clip_[i]).volume * (muted() ? 0.0f : music_volume_));
}

void AudioService::stop(Voice v) {
  if (!playing(v) || !device_) return;
  device_->make_current();
  Slot& s = slots_[v.slot];
  alSourceStop(s.source);
  s.busy = false;
}

bool AudioService::playing(Voice v) const {
  return v.slot >= 0 && v.slot < kVoices && slots_[v.slot].gen == v.gen && slots_[v.slot].busy;
}

void AudioService::set_voice_position(Voice v, Vec3 p) {
  if (playing(v)) slots_[v.slot].position = p;
}

void AudioService::set_voice_volume(Voice v, float volume) {
  if (!playing(v)) return;
  Slot& s = slots_[v.slot];
  s.volume = info(s.clip).volume * volume;
}

void AudioService::set_voice_pitch(Voice v, float pitch) {
  if (!playing(v) || !device_) return;
  device_->make_current();
  alSourcef(slots_[v.slot].source, AL_PITCH, std::clamp(pitch, 0.25f, 4.0f));
}

std::vector<std::string> AudioService::active_clips() const {
  std::vector<std::string> out;
  for (const auto& s : slots_)
    if (s.busy) out.push_back(s.clip);
  return out;
}

// ---- music -------------------------------------------------------------------------------------

void AudioService::play_music(std::string_view clip, float fade) {
  music_asked_this_scene_ = true;
  if (music_clip_[music_current_] == clip && music_target_[music_current_] > 0) return;
  const int old = music_current_;
  const int next = 1 - old;
  const float rate = fade > 0 ? 1.0f / fade : 1e9f;
  music_target_[old] = 0;
  music_rate_[old] = rate;
  music_current_ = next;
  music_clip_[next] = std::string(clip);
  music_level_[next] = 0;
  music_target_[next] = 1;
  music_rate_[next] = rate;
  if (!device_) return;
  device_->make_current();
  const Loaded* l = load(music_clip_[next]);
  alSourceStop(music_src_[next]);
  if (!l) return;
  alSourcei(music_src_[next], AL_BUFFER, static_cast<ALint>(l->buffer));
  alSourcef(music_src_[next], AL_GAIN, 0);
  alSourcePlay(music_src_[next]);
}

void AudioService::stop_music(float fade) {
  music_target_[music_current_] = 0;
  music_rate_[music_current_] = fade > 0 ? 1.0f / fade : 1e9f;
}

// ---- settings ----------------------------------------------------------------------------------

void AudioService::set_volumes(float sound, float music) {
  sound_volume_ = std::clamp(std::isfinite(sound) ? sound : 1.0f, 0.0f, 1.0f);
  music_volume_ = std::clamp(std::isfinite(music) ? music : 1.0f, 0.0f, 1.0f);
  apply_all_gains();
}

void AudioService::set_muted(Mute why, bool on) {
  const bool was = muted(why);
  if (was == on) return;
  if (on) mutes_.insert(why);
  else mutes_.erase(why);
  if (why == Mute::background && device_) device_->pause(on);
  apply_all_gains();
}

// ---- frame -------------------------------------------------------------------------------------

void AudioService::frame_end() {
  if (!device_) {
    stats_.active = 0;
    return;
  }
  device_->make_current();
  int active = 0;
  const double now = world_.time();
  for (auto& s : slots_) {
    if (!s.busy) continue;
    // A one-shot is asked whether it is over only once its clip's time has passed (the device
    // may lag a little behind the clock): most frames cost no call for most voices.
    if (!s.loop && now >= s.ends_at) {
      ALint state = AL_STOPPED;
      alGetSourcei(s.source, AL_SOURCE_STATE, &state);
      if (state == AL_STOPPED) {
        s.busy = false;
        continue;
      }
    }
    ++active;
    if (GameObject* f = s.follow.get()) s.position = f->transform().position();
    if (s.spatial) place(s);
  }
  stats_.active = active;
  const float dt = std::max(0.0f, world_.delta_time());
  for (int i = 0; i < 2; ++i) {
    if (music_level_[i] == music_target_[i]) continue;
    const float step = music_rate_[i] * dt;
    music_level_[i] = music_level_[i] < music_target_[i] ? std::min(music_target_[i], music_level_[i] + step)
                                                         : std::max(music_target_[i], music_level_[i] - step);
    alSourcef(music_src_[i], AL_GAIN,
              music_level_[i] * info(music_clip_[i]).volume * (muted() ? 0.0f : music_volume_));
    if (music_level_[i] <= 0 && music_target_[i] <= 0) {
      alSourceStop(music_src_[i]);
      music_clip_[i].clear();
    }
  }
}

void AudioService::scene_unloading() {
  music_asked_this_scene_ = false;
  // The scene's own sounds end with it; loops would otherwise play on without their source.
  if (!device_) return;
  device_->make_current();
  for (auto& s : slots_)
    if (s.busy && s.loop) {
      alSourceStop(s.source);
      s.busy = false;
    }
}

void AudioService::scene_started() {
  if (!music_asked_this_scene_) stop_music();
}

}  // namespace rb

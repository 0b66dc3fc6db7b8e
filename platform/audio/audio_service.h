// A world's sound: the listener, a small pool of voices, the music channel and the volumes.
//
//   AudioService::of(world).play("kill", position);     // a one-shot from game code
//   AudioSource (a component) plays a clip of its own: loop, pitch, spatial, play on start
//   AudioListener (on the main camera) is where the world is heard from
//
// Voices. kVoices OpenAL sources are shared by every sound of the world. A play takes a free one;
// when none is free it takes the oldest voice of lower or equal priority, and when every voice
// outranks it the play is dropped. Each clip also holds at most its table's max_voices at once (a
// new play of it takes over its own oldest): a burst of 200 bullets keeps four shot voices
// and leaves the rest of the pool to hits, kills and coins.
//
// Panning is 2D: a sound's x against the listener's pans it (full left or right at `pan_width`),
// its distance fades it out between `near` and `far`. OpenAL places the source; the device mixes.
//
// Music: two sources cross-fade; a scene's music AudioSource starts its loop, the previous loop
// fades out, and music keeps playing across a scene load until the next scene's music (or its
// lack: then it fades out once that scene has started).
//
// Cost: a play is a handful of OpenAL calls on the main thread; a one-shot out of earshot, or
// the same clip a second time in one frame (a volley of a whole army), takes none: the nearer of
// the frame's plays of a clip is the one heard; mixing is the device's own thread
// (or Web Audio's). Without a device every play is dropped at once and nothing is decoded.
// Muted (the setting, a video ad, the app in the background): one-shots are dropped, loops stay
// at gain 0 so they come back in time.
//
// Clips are the sound table (<sounds dir>/index.json: priority, volume, max_voices) and the
// compiled files (<sounds dir>/<name>.ogg), decoded on their first play; a music loop comes as
// its score and is synthesised on its first play (platform/audio/synth.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "platform/audio/clip.h"
#include "platform/audio/device.h"
#include "platform/core/world.h"

namespace rb {

struct PlayOptions {
  float volume = 1;     // times the clip's own
  float pitch = 1;      // playback rate
  bool spatial = true;  // panned and faded by position; false: centred, full level (UI sounds)
  bool loop = false;
  int priority = -1;    // -1: the clip's own
};

class AudioService : public Service {
 public:
  static constexpr int kVoices = 24;
  enum class Mute { setting, ad, background };

  // The world's service, made silent (no device) on first use.
  static AudioService& of(World& w);
  explicit AudioService(World& w);
  ~AudioService() override;

  // Gives the world a device (the app's output, or a test's loopback). nullptr: silent again.
  void attach(std::shared_ptr<audio::Device> d);
  audio::Device* device() const { return device_.get(); }
  // Where the table and the compiled clips are (default: the build's).
  void set_sounds_dir(std::string dir) { sounds_dir_ = std::move(dir); }

  // ---- plays -------------------------------------------------------------------------------------
  struct Voice {  // a handle: empty when slot < 0; stale once the voice is reused
    int slot = -1;
    uint32_t gen = 0;
    explicit operator bool() const { return slot >= 0; }
  };
  Voice play(std::string_view clip, Vec3 position, const PlayOptions& o = {});
  // The voice follows the object's position for as long as both live (a looping source).
  void follow(Voice v, GameObject* o);
  Voice play_ui(std::string_view clip, float volume = 1) { return play(clip, {}, PlayOptions{volume, 1, false}); }
  void stop(Voice v);
  bool playing(Voice v) const;
  void set_voice_position(Voice v, Vec3 p);
  void set_voice_volume(Voice v, float volume);
  void set_voice_pitch(Voice v, float pitch);

  // ---- music -------------------------------------------------------------------------------------
  void play_music(std::string_view clip, float fade_seconds = 1.5f);
  void stop_music(float fade_seconds = 1.5f);
  const std::string& music() const { return music_clip_[music_current_]; }

  // ---- listener and mix --------------------------------------------------------------------------
  void set_listener(Vec3 p) { listener_ = p; }
  Vec3 listener() const { return listener_; }
  float pan_width = 14;  // world units: a sound this far left or right plays from one side only
  float near = 10, far = 36;  // world units: full level within near, silent beyond far

  // Levels 0..1 from the player's settings; the reasons to be silent add up.
  void set_volumes(float sound, float music);
  float sound_volume() const { return sound_volume_; }
  float music_volume() const { return music_volume_; }
  void set_muted(Mute why, bool on);
  bool muted() const { return !mutes_.empty(); }
  bool muted(Mute why) const { return mutes_.count(why) != 0; }

  struct Stats {
    uint64_t plays = 0;     // asked for
    uint64_t started = 0;   // got a voice
    uint64_t dropped = 0;   // no voice, muted or silent
    uint64_t stolen = 0;    // took over a playing voice
    int active = 0;         // voices playing now
  };
  const Stats& stats() const { return stats_; }
  // Every play that got a voice, as it starts, with its level (tests, benchmarks).
  std::function<void(const std::string& clip, float volume)> on_start;
  // What each busy voice plays (tests, automation).
  std::vector<std::string> active_clips() const;

  // ---- Service -----------------------------------------------------------------------------------
  void frame_end() override;
  void scene_unloading() override;
  void scene_started() override;
  void application_pause(bool paused) override { set_muted(Mute::background, paused); }

  // The clip table as loaded (a clip the table lacks plays with defaults).
  const audio::ClipInfo& info(std::string_view clip);

 private:
  struct Loaded {
    unsigned buffer = 0;  // ALuint
    bool ok = false;
    double seconds = 0;
  };
  struct Slot {
    unsigned source = 0;  // ALuint
    uint32_t gen = 1;
    bool busy = false;
    bool loop = false;
    bool spatial = false;
    int priority = 0;
    uint64_t started_seq = 0;
    float volume = 1;  // the clip's times the play's
    Vec3 position{0, 0, 0};
    Ref<GameObject> follow;  // a source's object the voice moves with (loops)
    double ends_at = 0;      // engine time the clip should have finished (one-shots)
    uint64_t started_frame = 0;
    float sent_pan = 2, sent_gain = -1;  // what OpenAL has, so an unchanged voice costs no call
    std::string clip;
  };

  const Loaded* load(const std::string& clip);
  void load_table();
  void place(Slot& s);
  void apply_gain(Slot& s);
  void apply_all_gains();
  void release_sources();
  int pick_slot(const std::string& clip, int priority);
  float effective_sound() const { return muted() ? 0.0f : sound_volume_; }
  float fade_at(Vec3 p) const;

  World& world_;
  std::shared_ptr<audio::Device> device_;
  std::string sounds_dir_;
  bool table_loaded_ = false;
  std::map<std::string, audio::ClipInfo, std::less<>> table_;
  struct Score {
    Json entry;
    int rate = 16000;
  };
  std::map<std::string, Score, std::less<>> scores_;  // music rendered here from its score
  std::map<std::string, Loaded, std::less<>> loaded_;
  std::set<std::string, std::less<>> reported_;  // clips whose failure was logged
  std::array<Slot, kVoices> slots_{};
  uint64_t seq_ = 0;
  Stats stats_;
  Vec3 listener_{0, 0, 0};
  float sound_volume_ = 1, music_volume_ = 1;
  std::set<Mute> mutes_;

  // The two music sources: current and the one fading out.
  std::array<unsigned, 2> music_src_{0, 0};
  std::array<std::string, 2> music_clip_;
  std::array<float, 2> music_level_{0, 0};  // 0..1 of the fade
  std::array<float, 2> music_target_{0, 0};
  std::array<float, 2> music_rate_{1, 1};   // fade per second
  int music_current_ = 0;
  bool music_asked_this_scene_ = false;
};

}  // namespace rb

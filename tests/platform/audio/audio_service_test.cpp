// The audio service heard through a loopback device: plays, panning, the voice pool under a
// burst, mutes and the music channel's volume.
#include "platform/audio/audio_components.h"
#include "platform/audio/audio_service.h"

#include "ear.h"

namespace rb::test {
namespace {

constexpr float kDt = 1.0f / 30;

struct AudioWorld {
  World w;
  World::Scope scope{w};
  Ear ear;
  AudioService& audio = AudioService::of(w);
  AudioWorld() { audio.attach(ear.device); }
  // One frame of the world and the sound it made.
  std::vector<int16_t> frame() {
    w.step(kDt);
    return ear.listen(kDt);
  }
  double loudness(float seconds) {
    double peak = 0;
    for (int i = 0; i < int(seconds / kDt); ++i) peak = std::max(peak, Ear::rms(frame()));
    return peak;
  }
};

TEST(AudioService, APlayIsHeardAndSilenceBeforeAndAfter) {
  AudioWorld a;
  EXPECT_EQ(a.loudness(0.3f), 0.0) << "a world that plays nothing is silent";
  ASSERT_TRUE(a.audio.play("box_break", Vec3(0)));
  EXPECT_GT(a.loudness(0.2f), 0.01);
  a.loudness(1.0f);  // the clip ends
  EXPECT_EQ(a.loudness(0.3f), 0.0);
  EXPECT_EQ(a.audio.stats().active, 0);
}

TEST(AudioService, PansByXAgainstTheListener) {
  struct Case { float x; int louder; const char* why; };
  const Case cases[] = {
      {12, 1, "a sound to the listener's right is louder on the right"},
      {-12, 0, "and one to the left on the left"},
  };
  for (const Case& c : cases) {
    AudioWorld a;
    a.audio.set_listener(Vec3(100, 0, 0));
    a.audio.play("hit", Vec3(100 + c.x, 0, 0));
    a.w.step(kDt);
    const auto s = a.ear.listen(0.05f);
    EXPECT_GT(Ear::rms(s, c.louder), 2 * Ear::rms(s, 1 - c.louder)) << c.why;
  }
  AudioWorld far;
  far.audio.play("hit", Vec3(far.audio.far + 5, 0, 0));
  EXPECT_EQ(far.loudness(0.1f), 0.0) << "beyond `far` nothing is heard";
}

TEST(AudioService, ABurstOfBulletsKeepsTheKillAndTheCoin) {
  AudioWorld a;
  for (int i = 0; i < 100; ++i) a.audio.play("shot_basic", Vec3(float(i % 7), 0, 0));
  a.audio.play("kill", Vec3(0), PlayOptions{1, 1, false});
  for (int i = 0; i < 100; ++i) a.audio.play("shot_fire", Vec3(float(i % 5), 0, 0));
  a.audio.play("box_point", Vec3(0));
  const auto clips = a.audio.active_clips();
  auto count = [&](const char* c) { return std::count(clips.begin(), clips.end(), std::string(c)); };
  EXPECT_EQ(count("kill"), 1);
  EXPECT_EQ(count("box_point"), 1);
  EXPECT_LE(count("shot_basic"), a.audio.info("shot_basic").max_voices) << "a clip holds no more than its voices";
  // More bullets, frame after frame, take over bullets, never the kill.
  for (int f = 0; f < 6; ++f) {
    a.w.step(0.001f);  // frames a millisecond apart: the shots are all still playing
    for (int i = 0; i < 10; ++i) a.audio.play("shot_basic", Vec3(float(i), 0, 0));
  }
  EXPECT_GT(a.audio.stats().stolen, 0u);
  for (int i = 0; i < 200; ++i) a.audio.play(i % 2 ? "shot_laser" : "shot_ice", Vec3(0));
  const auto after = a.audio.active_clips();
  EXPECT_EQ(std::count(after.begin(), after.end(), std::string("kill")), 1);
  EXPECT_GE(a.audio.stats().dropped, 390u) << "a volley of one clip in one frame is one voice";
}

TEST(AudioService, MutedIsSilentAndComesBack) {
  for (auto why : {AudioService::Mute::setting, AudioService::Mute::ad, AudioService::Mute::background}) {
    AudioWorld a;
    a.audio.set_muted(why, true);
    EXPECT_FALSE(a.audio.play("kill", Vec3(0)));
    a.audio.play_music("music_lobby", 0.1f);
    EXPECT_EQ(a.loudness(0.5f), 0.0);
    a.audio.set_muted(why, false);
    EXPECT_GT(a.loudness(0.5f), 0.01) << "the music plays on once the mute is lifted";
  }
}

TEST(AudioService, MusicFollowsItsVolumeAndCrossFades) {
  auto level = [](float volume) {
    AudioWorld a;
    a.audio.set_volumes(1, volume);
    a.audio.play_music("music_match", 0.2f);
    a.loudness(0.5f);  // faded in
    double sum = 0;
    for (int i = 0; i < 30; ++i) sum += Ear::rms(a.frame());
    return sum / 30;
  };
  const double full = level(1), fifth = level(0.2f);
  EXPECT_GT(full, 0.02);
  EXPECT_NEAR(fifth / full, 0.2, 0.04);

  AudioWorld a;
  a.audio.play_music("music_lobby", 0.5f);
  a.loudness(1);
  a.audio.play_music("music_match", 0.5f);
  a.loudness(1);
  EXPECT_EQ(a.audio.music(), "music_match");
}

TEST(AudioService, ASourcePlaysOnStartAndItsOneShotOutlivesItsObject) {
  AudioWorld a;
  GameObject* o = a.w.create_object("Hum");
  auto* src = o->add_component<AudioSource>();
  src->clip = "shot_ice";
  src->play_on_start = true;
  a.frame();
  EXPECT_TRUE(src->is_playing());
  a.w.destroy(o);
  EXPECT_GT(a.loudness(0.1f), 0.001) << "a one-shot outlives its bullet";
}

TEST(AudioService, WithoutADeviceEveryPlayIsDroppedQuietly) {
  World w;
  World::Scope s(w);
  auto& audio = AudioService::of(w);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(audio.play("kill", Vec3(0)));
  audio.play_music("music_lobby");
  w.step(kDt);
  EXPECT_EQ(audio.stats().dropped, 10u);
  for (const auto& l : w.log().lines()) EXPECT_NE(l.level, LogLevel::error) << l.text;
}

TEST(AudioService, AnUnknownClipLogsOnceAndPlaysNothing) {
  AudioWorld a;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(a.audio.play("no_such_sound", Vec3(0)));
  int errors = 0;
  for (const auto& l : a.w.log().lines()) errors += l.level == LogLevel::error;
  EXPECT_EQ(errors, 1);
}

}  // namespace
}  // namespace rb::test

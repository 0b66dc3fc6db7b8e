// The game heard: a real offline match on the arena scene, mixed by a loopback device frame by
// frame. Its shots, box breaks and deaths sound in the frames they happen; muted it is silent; a
// burst of 200 bullets leaves the kill heard; and a machine without a sound device plays on.
#include <cstdlib>
#include <filesystem>
#include <map>

#include "dice_board_fixture.h"
#include "ear.h"
#include "game/audio/game_sound.h"
#include "game/match/ai_control.h"
#include "game/match/player_control.h"
#include "game/match/scr_amm.h"
#include "platform/app/runner/device.h"
#include "platform/ads/advertisement.h"
#include "platform/app/runner/file_settings_store.h"
#include "platform/net/network.h"

namespace rb::test {
namespace {

struct HeardMatch {
  World w;
  World::Scope scope{w};
  Ear ear;
  std::vector<double> loudness;                  // per frame
  std::multimap<std::string, size_t> started;    // clip -> frame it started in
  explicit HeardMatch(GameSettings g) : w(options()) {
    g.write(w.store());
    SoundRules::of(w);
    AudioService::of(w).attach(ear.device);
    // Every event of the arena within earshot: these tests are about when, not where.
    AudioService::of(w).near = AudioService::of(w).far = 1000;
    AudioService::of(w).on_start = [this](const std::string& c, float) { started.emplace(c, loudness.size()); };
    Device::of(w).set_platform(Platform::desktop);
    net::Network::of(w).set_offline_mode(true);
    w.store().set_string("name", "gust321");
    w.store().set_int("test", 1);  // box points to recruit with
    net::Network::of(w).set_nick_name("gust321");
    EXPECT_TRUE(w.load_scene("room_game"));
  }
  static WorldOptions options() {
    WorldOptions o;
    o.seed = 11;
    return o;
  }
  ~HeardMatch() {
    if (!testing::Test::HasFailure()) return;
    for (const LogLine& l : w.log().lines())
      if (l.level != LogLevel::info) std::fprintf(stderr, "[%s] %s\n", log_level_name(l.level), l.text.c_str());
  }
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      w.step(kDt);
      loudness.push_back(Ear::rms(ear.listen(kDt)));
    }
  }
  Player_Control* avatar() {
    auto all = w.find_components("Player_Control");
    return all.empty() ? nullptr : static_cast<Player_Control*>(all[0]);
  }
  AI_Control* bot() {
    auto all = w.find_components("AI_Control");
    return all.empty() ? nullptr : static_cast<AI_Control*>(all[0]);
  }
  // The player recruits a hero and fires for `seconds`; the bots come meanwhile.
  void fight(float seconds) {
    w.input().set_key("Alpha1", true);
    step();
    w.input().set_key("Alpha1", false);
    w.input().set_key("Space", true);
    step(int(seconds / kDt));
    w.input().set_key("Space", false);
  }
  // The local avatar's bullet, still, at `at`: it hits whatever is there in the next physics step.
  void shoot_at(Vec3 at, float atk) {
    GameObject* o = w.instantiate("Amm/Basic", at, Quat(1, 0, 0, 0));
    auto* a = o->get_component<ScrAmm>();
    a->player_ref = &avatar()->game_object();
    a->atk = atk;
  }
  // The loudest frame of the few that follow `frame`.
  double heard_after(size_t frame) const {
    double peak = 0;
    for (size_t f = frame; f < std::min(loudness.size(), frame + 3); ++f) peak = std::max(peak, loudness[f]);
    return peak;
  }
  size_t first(const std::string& clip) const {
    auto it = started.find(clip);
    return it == started.end() ? size_t(-1) : it->second;
  }
};

GameSettings effects_only() {
  GameSettings g;
  g.sound = 100;
  g.music = 0;  // the match's music would cover every silence
  return g;
}

TEST(GameSound, AnOfflineMatchSoundsItsShotsBreaksAndDeathsInTheirFrames) {
  HeardMatch m(effects_only());
  m.step(2);
  ASSERT_NE(m.avatar(), nullptr);
  EXPECT_EQ(m.first("match_start"), 1u) << "the local avatar's first frame";
  m.fight(8);
  AI_Control* bot = m.bot();
  ASSERT_NE(bot, nullptr);
  GameObject* box = m.w.find_with_tag("Box");
  ASSERT_NE(box, nullptr);

  const size_t break_frame = m.loudness.size();
  m.shoot_at(box->transform().position(), 1);
  m.step(2);
  const size_t death_frame = m.loudness.size();
  m.shoot_at(bot->transform().position(), 1e6f);
  m.step(2);
  m.step(15);

  size_t shots = 0;
  for (const auto& [clip, frame] : m.started)
    if (clip.rfind("shot_", 0) == 0) {
      ++shots;
      EXPECT_GT(m.heard_after(frame), 0.003) << clip << " at frame " << frame << " was not heard";
    }
  EXPECT_GT(shots, 5u) << "the bots fired";
  const size_t broke = m.first("box_break"), died = m.first("death");
  EXPECT_GE(broke, break_frame);
  EXPECT_LE(broke, break_frame + 1) << "the box breaks in the frame the bullet reaches it";
  EXPECT_GE(died, death_frame);
  EXPECT_LE(died, death_frame + 1);
  EXPECT_GT(m.heard_after(broke), 0.01);
  EXPECT_GT(m.heard_after(died), 0.01);
  EXPECT_NE(m.first("kill"), size_t(-1)) << "the kill credit for the local player";
}

TEST(GameSound, MutedTheMatchIsSilent) {
  GameSettings g;
  g.muted = true;
  HeardMatch m(g);
  m.step(2);
  m.fight(8);
  ASSERT_NE(m.bot(), nullptr);
  m.shoot_at(m.bot()->transform().position(), 1e6f);
  m.step(10);
  for (size_t f = 0; f < m.loudness.size(); ++f) ASSERT_EQ(m.loudness[f], 0.0) << "frame " << f;
  EXPECT_GT(AudioService::of(m.w).stats().dropped, 5u) << "the plays were asked for, and dropped";
}

TEST(GameSound, ABurstOf200BulletsKeepsTheKillHeard) {
  HeardMatch m(effects_only());
  m.step(int(8 / kDt));
  AI_Control* bot = m.bot();
  ASSERT_NE(bot, nullptr);
  GameObject* map = m.w.find_with_tag("AmmMap");
  // 200 bullets fired in one frame across the arena, away from the bot, and the kill with them.
  for (int i = 0; i < 200; ++i) {
    GameObject* b = m.w.instantiate(i % 2 ? "Amm/Fire" : "Amm/Laser", Vec3(-30 + float(i % 20), 40 + float(i / 20), 0),
                                    Quat(1, 0, 0, 0), map ? &map->transform() : nullptr);
    (void)b;
  }
  m.shoot_at(bot->transform().position(), 1e6f);
  m.step(2);
  auto& audio = AudioService::of(m.w);
  const auto clips = audio.active_clips();
  EXPECT_NE(std::find(clips.begin(), clips.end(), "kill"), clips.end());
  EXPECT_NE(std::find(clips.begin(), clips.end(), "death"), clips.end());
  EXPECT_GT(audio.stats().stolen + audio.stats().dropped, 150u) << "most bullets gave way";
  EXPECT_LE(clips.size(), size_t(AudioService::kVoices));
}

TEST(GameSound, WithoutASoundDeviceTheGameWarnsOnceAndPlaysOn) {
  // No driver of this name: OpenAL finds no output, as on a machine without a sound card.
  setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
  World w;
  World::Scope s(w);
  open_game_audio(w, true);
  Device::of(w).set_platform(Platform::desktop);
  net::Network::of(w).set_offline_mode(true);
  ASSERT_TRUE(w.load_scene("room_game"));
  w.run(8, kDt);
  play_ui_sound("kill");
  ASSERT_TRUE(w.load_scene("room_game"));
  w.run(2, kDt);
  int warnings = 0;
  for (const LogLine& l : w.log().lines()) warnings += l.text.rfind("audio:", 0) == 0;
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(AudioService::of(w).device(), nullptr);
  EXPECT_FALSE(w.find_components("AI_Control").empty()) << "the match played on";
}

// A video ad silences the game while it is on screen, and the rewarded one's end plays the reward.
TEST(GameSound, SilentWhileAVideoAdPlays) {
  World w;
  World::Scope s(w);
  Ear ear;
  SoundRules::of(w);
  AudioService& audio = AudioService::of(w);
  audio.attach(ear.device);
  ads::Advertisement& house = ads::Advertisement::of(w);
  house.overlay_template = "";
  ASSERT_TRUE(house.initialize("1234567"));
  audio.play_music("music_lobby", 0.1f);
  w.run(0.5f, kDt);
  EXPECT_GT(Ear::rms(ear.listen(0.1f)), 0.005) << "the lobby's music before the ad";
  std::vector<std::string> after;
  house.show("rewardedVideo", ads::ShowOptions{[&](ads::ShowResult) { play_after_ad(w, "reward"); after = audio.active_clips(); }});
  w.step(kDt);
  EXPECT_TRUE(audio.muted(AudioService::Mute::ad));
  ear.listen(kDt);
  w.step(kDt);
  EXPECT_EQ(Ear::rms(ear.listen(kDt)), 0.0);
  w.run(16, kDt);  // the rewarded video runs 15 seconds
  EXPECT_FALSE(audio.muted());
  EXPECT_NE(std::find(after.begin(), after.end(), "reward"), after.end());
}

// Music across scene loads: the lobby's loop carries on into the dice board (the same clip),
// and the match's loop takes over from it with a cross-fade.
TEST(GameSound, MusicCrossFadesFromTheLobbyIntoTheMatch) {
  World w;
  World::Scope s(w);
  Ear ear;
  SoundRules::of(w);
  AudioService& audio = AudioService::of(w);
  audio.attach(ear.device);
  Device::of(w).set_platform(Platform::desktop);
  net::Network::of(w).set_offline_mode(true);
  ASSERT_TRUE(w.load_scene("room_name"));
  w.run(2, kDt);
  EXPECT_EQ(audio.music(), "music_lobby");
  ASSERT_TRUE(w.load_scene("dice_board"));
  w.step(kDt);
  EXPECT_EQ(audio.music(), "music_lobby");
  ASSERT_TRUE(w.load_scene("room_game"));
  w.step(kDt);
  EXPECT_EQ(audio.music(), "music_match");
  double during = 0;
  for (int i = 0; i < 10; ++i) w.step(kDt), during = std::max(during, Ear::rms(ear.listen(kDt)));
  EXPECT_GT(during, 0.005) << "no silence between the two loops";
}

// The dice board: the throw, each die's blows on the felt, loud at the first landing and softer
// as the dice settle, and the result.
TEST(GameSound, TheDiceAreHeardOnTheFeltByTheirImpulse) {
  DiceBoard b(7);
  Ear ear;
  std::vector<std::pair<std::string, float>> plays;
  AudioService::of(b.w).attach(ear.device);
  AudioService::of(b.w).on_start = [&](const std::string& c, float v) { plays.emplace_back(c, v); };
  b.run_until(dice_state::roll);
  b.game().Roll();
  b.run_until(dice_state::show);
  ASSERT_FALSE(plays.empty());
  EXPECT_EQ(plays.front().first, "dice_throw");
  EXPECT_EQ(plays.back().first, "dice_result");
  std::vector<float> clacks;
  for (const auto& [c, v] : plays)
    if (c == "dice_clack") clacks.push_back(v);
  ASSERT_GE(clacks.size(), 3u) << "three dice land";
  EXPECT_GT(clacks.front(), 0.5f) << "the landing is a hard blow";
  EXPECT_LT(*std::min_element(clacks.begin(), clacks.end()), clacks.front()) << "softer blows are quieter";
  EXPECT_LT(clacks.size(), 60u) << "a die at rest makes no sound";
}

}  // namespace
}  // namespace rb::test

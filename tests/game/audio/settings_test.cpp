// The settings panel: what it changes is saved, comes back after a restart of the game (the same
// store file opened again) and is in effect at once: the music's level, the outline pass.
// "Reset progress" wipes the progress, keeps the settings, and only from its confirmation.
#include <filesystem>

#include "ear.h"
#include "game/audio/game_sound.h"
#include "game/ui/ui_settings.h"
#include "platform/app/runner/device.h"
#include "platform/app/runner/file_settings_store.h"
#include "platform/audio/audio_components.h"
#include "platform/net/network.h"
#include "platform/render/system/render_service.h"

namespace rb::test {
namespace {

constexpr float kDt = 1.0f / 30;

// One run of the game on a store file: a new device each time, as after a reload.
struct GameRun {
  World w;
  World::Scope scope{w};
  explicit GameRun(const std::filesystem::path& file) : w(options(file)) {
    Device::of(w).set_platform(Platform::desktop);
    net::Network::of(w).set_offline_mode(true);
    w.store().set_string("name", "gust321");
    net::Network::of(w).set_nick_name("gust321");
    SoundRules::of(w);
  }
  static WorldOptions options(const std::filesystem::path& file) {
    WorldOptions o;
    o.store = std::make_shared<FileSettingsStore>(file, [](std::string_view) {});
    return o;
  }
  UI_Settings* panel() {
    auto all = w.find_components("UI_Settings");
    return all.empty() ? nullptr : static_cast<UI_Settings*>(all[0]);
  }
};

struct Settings : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("rb-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path file = dir / "prefs.json";
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
};

// The match's music as heard, after its fade-in.
double music_heard(GameRun& r) {
  Ear ear;
  AudioService::of(r.w).attach(ear.device);
  GameObject* o = r.w.create_object("Music");
  auto* src = o->add_component<AudioSource>();
  src->clip = "music_match";
  src->music = true;
  src->fade = 0.1f;
  src->play_on_start = true;
  for (int i = 0; i < 10; ++i) r.w.step(kDt), ear.listen(kDt);
  double sum = 0;
  for (int i = 0; i < 30; ++i) r.w.step(kDt), sum += Ear::rms(ear.listen(kDt));
  AudioService::of(r.w).attach(nullptr);
  return sum / 30;
}

TEST_F(Settings, TheMusicLevelSetInTheLobbyHoldsAfterAReload) {
  {
    GameRun lobby(file);
    ASSERT_TRUE(lobby.w.load_scene("room_name"));
    lobby.w.step(kDt);
    UI_Settings* p = lobby.panel();
    ASSERT_NE(p, nullptr);
    p->Open();
    ASSERT_NE(p->music.get(), nullptr);
    p->music->set_normalized(0.25f);  // what a drag of the slider does
    EXPECT_FLOAT_EQ(AudioService::of(lobby.w).music_volume(), 0.25f) << "applied at once";
  }
  GameRun again(file);
  EXPECT_EQ(again.w.store().get_int(GameSettings::kMusicVolume), 25);
  EXPECT_FLOAT_EQ(AudioService::of(again.w).music_volume(), 0.25f);
  const double quiet = music_heard(again);

  GameSettings loud = GameSettings::read(again.w.store());
  loud.music = 100;
  loud.write(again.w.store());
  GameRun full(file);
  const double heard_full = music_heard(full);
  ASSERT_GT(heard_full, 0.01);
  EXPECT_NEAR(quiet / heard_full, 0.25, 0.05);
}

TEST_F(Settings, OutlineOffInTheMatchDrawsFewerCallsAndStaysOff) {
  auto draw_calls = [&](bool toggle) {
    GameRun r(file);
    RenderService::of(r.w).set_headless_stats(true);
    EXPECT_TRUE(r.w.load_scene("room_game"));
    r.w.run(1, kDt);
    if (toggle) {
      UI_Settings* p = r.panel();
      EXPECT_NE(p, nullptr);
      if (p) p->ToggleOutline();
    }
    r.w.run(1, kDt);
    return RenderService::of(r.w).last_stats().draw_calls;
  };
  const int with_outline = draw_calls(false);
  const int toggled = draw_calls(true);   // the match's panel switches it off, there and then
  const int after_reload = draw_calls(false);
  EXPECT_LT(toggled, with_outline);
  EXPECT_EQ(after_reload, toggled) << "the outline stays off in the next run";
  GameRun r(file);
  EXPECT_EQ(r.w.store().get_int(GameSettings::kOutline), 0);
}

TEST_F(Settings, ResetProgressOnlyFromItsConfirmationAndKeepsTheSettings) {
  GameRun r(file);
  ASSERT_TRUE(r.w.load_scene("room_name"));
  r.w.step(kDt);
  r.w.store().set_int("gold", 900);
  r.w.store().set_int("hero7", 1);
  UI_Settings* p = r.panel();
  ASSERT_NE(p, nullptr);
  p->Open();
  p->ToggleFps();
  p->ConfirmReset();
  EXPECT_EQ(r.w.store().get_int("gold"), 900) << "no reset without the question asked";
  p->AskReset();
  p->CancelReset();
  p->ConfirmReset();
  EXPECT_EQ(r.w.store().get_int("gold"), 900) << "nor after it was cancelled";
  p->AskReset();
  p->ConfirmReset();
  r.w.step(kDt);
  EXPECT_FALSE(r.w.store().has_key("hero7"));
  EXPECT_NE(r.w.store().get_int("gold"), 900);
  EXPECT_EQ(r.w.store().get_int(GameSettings::kShowFps), 1) << "the settings are no progress";
  EXPECT_EQ(r.w.scene_name(), "loading");
}

TEST_F(Settings, TheMatchHasNoResetButAMuteOneTapAway) {
  GameRun r(file);
  ASSERT_TRUE(r.w.load_scene("room_game"));
  r.w.step(kDt);
  UI_Settings* p = r.panel();
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->allow_reset);
  GameObject* mute = r.w.find("GameCanvas/Settings/BtnMute");
  ASSERT_NE(mute, nullptr);
  EXPECT_TRUE(mute->active_in_hierarchy());
  mute->get_component<Button>()->click();
  EXPECT_TRUE(AudioService::of(r.w).muted(AudioService::Mute::setting));
  EXPECT_EQ(r.w.store().get_int(GameSettings::kMuted), 1);
}

}  // namespace
}  // namespace rb::test

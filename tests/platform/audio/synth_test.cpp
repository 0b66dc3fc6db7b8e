// The sound synthesiser: bad table entries fail with the field named, and a clip decodes back.
#include <gtest/gtest.h>

#include "platform/audio/clip.h"
#include "platform/audio/synth.h"

namespace rb::audio {
namespace {

TEST(Synth, BadEntriesSayWhatIsWrong) {
  struct Case { const char* entry; const char* says; };
  const Case cases[] = {
      {R"({})", "layers"},
      {R"({"layers": [{"wave": "organ"}]})", "unknown wave"},
      {R"({"layers": [{"freq": "high"}]})", "\"freq\" must be a number"},
      {R"({"layers": [{"freq": -5}]})", "freq must be above 0"},
      {R"({"layers": [{"vibrato": 3}]})", "vibrato"},
      {R"({"bpm": 100, "bars": 1, "tracks": [{"notes": "C4 H9"}]})", "\"H9\" is not a note"},
      {R"({"bpm": 100, "bars": 1, "tracks": [{"wave": "noise", "notes": "x C4"}]})", "drum track"},
      {R"({"bpm": 0, "bars": 1, "tracks": []})", "bpm"},
  };
  for (const Case& c : cases) {
    const auto r = synthesize(nlohmann::json::parse(c.entry), 22050);
    EXPECT_NE(r.error.find(c.says), std::string::npos) << c.entry << " -> " << r.error;
  }
}

TEST(Synth, ALoopIsExactlyItsBarsAndAnEffectItsLayers) {
  const auto loop = synthesize(nlohmann::json::parse(
      R"({"bpm": 120, "bars": 2, "tracks": [{"notes": "C4 - E4 . G4 - - ."}]})"), 16000);
  ASSERT_TRUE(loop.error.empty()) << loop.error;
  EXPECT_EQ(loop.samples.size(), 16000u * 4);  // 8 beats at 120 per minute: 4 seconds
  const auto fx = synthesize(nlohmann::json::parse(
      R"({"layers": [{"freq": 440, "attack": 0, "hold": 0.1, "release": 0}, {"freq": 880, "delay": 0.2, "hold": 0.1, "attack": 0, "release": 0}]})"), 10000);
  ASSERT_TRUE(fx.error.empty());
  EXPECT_NEAR(double(fx.samples.size()), 3000, 5);
  float peak = 0;
  for (float s : fx.samples) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.9f, 1e-3);
}

TEST(Clip, GarbageIsNoVorbisFile) {
  Clip c;
  std::string err;
  const uint8_t junk[] = "OggS but not really";
  EXPECT_FALSE(decode_ogg(junk, sizeof junk, c, err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(decode_ogg(nullptr, 0, c, err));
}

}  // namespace
}  // namespace rb::audio

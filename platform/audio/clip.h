// A sound clip: decoded 16-bit PCM and how the game plays it (the sound table's entry).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rb::audio {

struct ClipInfo {
  int priority = 1;       // 0 bullets .. 3 kills, deaths, purchases: who keeps a voice in a burst
  float volume = 1;       // 0..1, the mix of the game's sounds
  int max_voices = 4;     // voices this clip may hold at once; a new play takes over its oldest
  bool music = false;     // plays on the music channel
};

struct Clip {
  std::vector<int16_t> samples;  // interleaved
  int channels = 1;
  int rate = 22050;              // samples per second
  double seconds() const {
    return channels > 0 && rate > 0 ? static_cast<double>(samples.size()) / channels / rate : 0;
  }
};

// Decodes an Ogg Vorbis file in memory. False, with the reason, on a broken or empty file.
bool decode_ogg(const uint8_t* data, size_t size, Clip& out, std::string& error);
bool load_ogg(const std::string& path, Clip& out, std::string& error);

}  // namespace rb::audio

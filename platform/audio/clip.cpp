#include "platform/audio/clip.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace rb::audio {

bool decode_ogg(const uint8_t* data, size_t size, Clip& out, std::string& error) {
  if (size == 0 || size > (1u << 26)) {
    error = size ? "larger than 64 MiB" : "empty file";
    return false;
  }
  int channels = 0, rate = 0;
  short* pcm = nullptr;
  const int frames = stb_vorbis_decode_memory(data, static_cast<int>(size), &channels, &rate, &pcm);
  if (frames <= 0 || !pcm || channels <= 0) {
    std::free(pcm);
    error = "not an Ogg Vorbis file, or a broken one";
    return false;
  }
  out.channels = channels;
  out.rate = rate;
  out.samples.assign(pcm, pcm + static_cast<size_t>(frames) * static_cast<size_t>(channels));
  std::free(pcm);
  return true;
}

bool load_ogg(const std::string& path, Clip& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!decode_ogg(bytes.data(), bytes.size(), out, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace rb::audio

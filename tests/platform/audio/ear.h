// A test's ear: a loopback device that mixes what a world plays into a buffer, frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/audio/audio_service.h"

namespace rb::test {

struct Ear {
  static constexpr int kRate = 22050;
  std::shared_ptr<audio::Device> device;

  Ear() {
    std::string err;
    device = audio::Device::open_loopback(kRate, err);
    if (!device) ADD_FAILURE() << "no loopback device: " << err;
  }
  // Mixes `seconds` of sound; returns the interleaved stereo samples.
  std::vector<int16_t> listen(float seconds) {
    std::vector<int16_t> out(size_t(2 * std::lround(seconds * kRate)), 0);
    if (device) device->render(out.data(), int(out.size() / 2));
    return out;
  }
  // Root mean square of a channel (0 left, 1 right, -1 both), 0..1.
  static double rms(const std::vector<int16_t>& s, int channel = -1) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      if (channel >= 0 && int(i % 2) != channel) continue;
      sum += double(s[i]) * s[i];
      ++n;
    }
    return n ? std::sqrt(sum / n) / 32768.0 : 0;
  }
};

}  // namespace rb::test

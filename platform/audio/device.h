// The sound device: an OpenAL device and its context. OpenAL Soft on the desktop mixes on its own
// thread, so the frame only hands it source changes; in the browser Emscripten's OpenAL plays
// through Web Audio, whose graph runs off the main thread as well.
//
// A loopback device (ALC_SOFT_loopback, desktop only) has no sound card behind it: the caller asks
// it to mix a number of frames into a buffer. Tests listen to the game through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rb::audio {

class Device {
 public:
  // The machine's default output; nullptr with the reason when there is none.
  static std::unique_ptr<Device> open_system(std::string& error);
  // A device mixed on demand (stereo 16-bit at `rate`); nullptr where the extension is missing.
  static std::unique_ptr<Device> open_loopback(int rate, std::string& error);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool loopback() const { return loopback_; }
  int rate() const { return rate_; }
  // Mixes `frames` stereo frames (interleaved left, right) into `out`. Loopback devices only.
  void render(int16_t* out, int frames);
  // Stops and restarts the output (the app in the background, the page hidden).
  void pause(bool paused);
  bool paused() const { return paused_; }
  // The browser's audio context state ("running", "suspended", ...); "native" elsewhere.
  std::string state() const;
  void make_current();

 private:
  Device() = default;
  void* device_ = nullptr;   // ALCdevice*
  void* context_ = nullptr;  // ALCcontext*
  bool loopback_ = false;
  bool paused_ = false;
  int rate_ = 0;
};

}  // namespace rb::audio

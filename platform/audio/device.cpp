#include "platform/audio/device.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>
#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#else
#include <AL/alext.h>
#endif

namespace rb::audio {

namespace {

ALCdevice* dev(void* p) { return static_cast<ALCdevice*>(p); }

#ifdef __EMSCRIPTEN__
// The browser lets an audio context start only from a user gesture. Emscripten resumes its context
// on the first mousedown, keydown or touchstart, but a touchstart is no gesture to Chromium (a
// touchend is), so a phone's first tap would stay silent: every gesture is offered here, for as
// long as the page lives, and a context paused on purpose (the page hidden) is left alone.
EM_JS(void, rb_audio_unlock_on_gesture, (), {
  if (Module.rbAudioUnlock) return;
  Module.rbAudioUnlock = function() {
    if (typeof AL === 'undefined' || AL.paused) return;
    for (var id in AL.contexts) {
      var c = AL.contexts[id].audioCtx;
      if (c && c.state === 'suspended') c.resume();
    }
  };
  ['pointerup', 'touchend', 'mousedown', 'keydown', 'click'].forEach(function(ev) {
    document.addEventListener(ev, Module.rbAudioUnlock, true);
  });
});
EM_JS(int, rb_audio_context_state, (char* out, int cap), {
  var s = 'none';
  if (typeof AL !== 'undefined')
    for (var id in AL.contexts) { if (AL.contexts[id].audioCtx) { s = AL.contexts[id].audioCtx.state; break; } }
  stringToUTF8(s, out, cap);
  return 0;
});
#endif

}  // namespace

std::unique_ptr<Device> Device::open_system(std::string& error) {
  ALCdevice* d = alcOpenDevice(nullptr);
  if (!d) {
    error = "no audio output device could be opened";
    return nullptr;
  }
  ALCcontext* c = alcCreateContext(d, nullptr);
  if (!c || !alcMakeContextCurrent(c)) {
    if (c) alcDestroyContext(c);
    alcCloseDevice(d);
    error = "the audio device refused a context";
    return nullptr;
  }
  std::unique_ptr<Device> out(new Device);
  out->device_ = d;
  out->context_ = c;
  ALCint rate = 0;
  alcGetIntegerv(d, ALC_FREQUENCY, 1, &rate);
  out->rate_ = rate > 0 ? rate : 44100;
#ifdef __EMSCRIPTEN__
  rb_audio_unlock_on_gesture();
#endif
  return out;
}

std::unique_ptr<Device> Device::open_loopback(int rate, std::string& error) {
#ifdef __EMSCRIPTEN__
  (void)rate;
  error = "loopback devices are not available in the browser";
  return nullptr;
#else
  if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
    error = "this OpenAL has no ALC_SOFT_loopback";
    return nullptr;
  }
  auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
  ALCdevice* d = open ? open(nullptr) : nullptr;
  if (!d) {
    error = "the loopback device did not open";
    return nullptr;
  }
  const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, 0};
  ALCcontext* c = alcCreateContext(d, attrs);
  if (!c || !alcMakeContextCurrent(c)) {
    if (c) alcDestroyContext(c);
    alcCloseDevice(d);
    error = "the loopback device refused float stereo at " + std::to_string(rate) + " Hz";
    return nullptr;
  }
  std::unique_ptr<Device> out(new Device);
  out->device_ = d;
  out->context_ = c;
  out->loopback_ = true;
  out->rate_ = rate;
  return out;
#endif
}

Device::~Device() {
  if (context_) {
    if (alcGetCurrentContext() == static_cast<ALCcontext*>(context_)) alcMakeContextCurrent(nullptr);
    alcDestroyContext(static_cast<ALCcontext*>(context_));
  }
  if (device_) alcCloseDevice(dev(device_));
}

void Device::make_current() {
  if (alcGetCurrentContext() != static_cast<ALCcontext*>(context_)) alcMakeContextCurrent(static_cast<ALCcontext*>(context_));
}

void Device::render(int16_t* out, int frames) {
#ifndef __EMSCRIPTEN__
  static auto render_fn = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
  if (loopback_ && render_fn && frames > 0) {
    if (paused_) {
      std::fill(out, out + 2 * frames, int16_t{0});
      return;
    }
    // Mixed as floats (16-bit output would be dithered: never quite silent), rounded here.
    static thread_local std::vector<float> mix;
    mix.resize(size_t(2 * frames));
    render_fn(dev(device_), mix.data(), frames);
    for (size_t i = 0; i < mix.size(); ++i)
      out[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i], -1.0f, 1.0f) * 32767.0f));
  }
#else
  (void)out, (void)frames;
#endif
}

void Device::pause(bool p) {
  if (p == paused_) return;
  paused_ = p;
  if (loopback_) return;  // a loopback device only mixes when asked; render() keeps it silent
  if (!alcIsExtensionPresent(dev(device_), "ALC_SOFT_pause_device")) return;
  using Fn = void (*)(ALCdevice*);
  auto fn = reinterpret_cast<Fn>(alcGetProcAddress(dev(device_), p ? "alcDevicePauseSOFT" : "alcDeviceResumeSOFT"));
  if (fn) fn(dev(device_));
}

std::string Device::state() const {
#ifdef __EMSCRIPTEN__
  char buf[32];
  rb_audio_context_state(buf, sizeof buf);
  return buf;
#else
  return paused_ ? "paused" : "running";
#endif
}

}  // namespace rb::audio

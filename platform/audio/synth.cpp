#include "platform/audio/synth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>

namespace rb::audio {

namespace {

constexpr float kTwoPi = 6.28318530718f;

struct Layer {
  std::string wave = "square";
  float freq = 440, freq_end = -1;
  float attack = 0.002f, hold = 0.05f, release = 0.1f;
  float duty = 0.5f;
  float vib_rate = 0, vib_depth = 0;
  float lowpass = 0, highpass = 0;
  float gain = 1, delay = 0;
};

bool read_layer(const nlohmann::json& j, Layer& l, std::string& err) {
  if (!j.is_object()) {
    err = "a layer must be an object";
    return false;
  }
  auto num = [&](const char* k, float& v) {
    if (!j.contains(k)) return true;
    if (!j[k].is_number()) {
      err = std::string("\"") + k + "\" must be a number";
      return false;
    }
    v = j[k].get<float>();
    return true;
  };
  if (j.contains("wave")) {
    if (!j["wave"].is_string()) {
      err = "\"wave\" must be a string";
      return false;
    }
    l.wave = j["wave"].get<std::string>();
    static const char* kWaves[] = {"square", "saw", "triangle", "sine", "noise", "kick"};
    if (std::none_of(std::begin(kWaves), std::end(kWaves), [&](const char* w) { return l.wave == w; })) {
      err = "unknown wave \"" + l.wave + "\" (square, saw, triangle, sine, noise, kick)";
      return false;
    }
  }
  if (!num("freq", l.freq) || !num("freq_end", l.freq_end) || !num("attack", l.attack) || !num("hold", l.hold) ||
      !num("release", l.release) || !num("duty", l.duty) || !num("lowpass", l.lowpass) ||
      !num("highpass", l.highpass) || !num("gain", l.gain) || !num("delay", l.delay))
    return false;
  if (j.contains("vibrato")) {
    const auto& v = j["vibrato"];
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) {
      err = "\"vibrato\" must be [rate, depth]";
      return false;
    }
    l.vib_rate = v[0].get<float>();
    l.vib_depth = v[1].get<float>();
  }
  if (l.freq <= 0 || l.attack < 0 || l.hold < 0 || l.release < 0 || l.delay < 0) {
    err = "freq must be above 0 and the times not below 0";
    return false;
  }
  if (l.freq_end <= 0) l.freq_end = l.freq;
  return true;
}

// Adds one layer into `out` from sample `start`, wrapping round `wrap` samples when non-zero.
void render_layer(const Layer& l, int rate, size_t start, std::vector<float>& out, size_t wrap, uint32_t& noise_state) {
  const float len = l.attack + l.hold + l.release;
  const size_t n = static_cast<size_t>(len * static_cast<float>(rate)) + 1;
  if (!wrap && out.size() < start + n) out.resize(start + n, 0.0f);
  float phase = 0, lp = 0, hp_in = 0, hp_out = 0, noise = 0;
  const float lp_a = l.lowpass > 0 ? 1.0f - std::exp(-kTwoPi * l.lowpass / static_cast<float>(rate)) : 1.0f;
  const float hp_a = l.highpass > 0 ? 1.0f / (1.0f + kTwoPi * l.highpass / static_cast<float>(rate)) : 0.0f;
  for (size_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(rate);
    const float u = len > 0 ? t / len : 0;
    float f = l.freq * std::pow(l.freq_end / l.freq, u);
    if (l.vib_depth != 0) f *= std::pow(2.0f, l.vib_depth * std::sin(kTwoPi * l.vib_rate * t) / 12.0f);
    const float prev_phase = phase;
    phase += f / static_cast<float>(rate);
    phase -= std::floor(phase);
    float s = 0;
    if (l.wave == "square") s = phase < l.duty ? 1.0f : -1.0f;
    else if (l.wave == "saw") s = 2.0f * phase - 1.0f;
    else if (l.wave == "triangle") s = 4.0f * std::abs(phase - 0.5f) - 1.0f;
    else if (l.wave == "sine" || l.wave == "kick") s = std::sin(kTwoPi * phase);
    else {  // noise: a new random value per period of `freq`, so freq colours it
      if (phase < prev_phase || i == 0) {
        noise_state = noise_state * 1664525u + 1013904223u;
        noise = static_cast<float>(noise_state >> 8) / static_cast<float>(1u << 23) - 1.0f;
      }
      s = noise;
    }
    float env;
    if (t < l.attack) env = l.attack > 0 ? t / l.attack : 1.0f;
    else if (t < l.attack + l.hold) env = 1.0f;
    else env = l.release > 0 ? std::max(0.0f, 1.0f - (t - l.attack - l.hold) / l.release) : 0.0f;
    env *= env;  // a softer tail than linear
    lp += lp_a * (s - lp);
    s = lp;
    if (l.highpass > 0) {
      hp_out = hp_a * (hp_out + s - hp_in);
      hp_in = s;
      s = hp_out;
    }
    size_t at = start + i;
    if (wrap) at %= wrap;
    out[at] += s * env * l.gain;
  }
}

// "C4", "F#3", "Bb2" → Hz; 0 when the token is not a note.
float note_freq(const std::string& tok, int transpose) {
  if (tok.empty()) return 0;
  static const int kBase[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G from C
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(tok[0])));
  if (c < 'A' || c > 'G') return 0;
  int semis = kBase[c - 'A'];
  size_t i = 1;
  if (i < tok.size() && tok[i] == '#') semis++, i++;
  else if (i < tok.size() && tok[i] == 'b') semis--, i++;
  if (i >= tok.size() || !std::isdigit(static_cast<unsigned char>(tok[i]))) return 0;
  const int octave = tok[i] - '0';
  const int midi = 12 * (octave + 1) + semis + transpose;
  return 440.0f * std::pow(2.0f, static_cast<float>(midi - 69) / 12.0f);
}

}  // namespace

SynthResult synthesize(const nlohmann::json& entry, int rate) {
  SynthResult r;
  uint32_t noise_state = 0x2545F491u;
  if (entry.contains("bpm")) {
    // A music loop: bars of 4 beats, tracks of steps.
    if (!entry["bpm"].is_number() || entry["bpm"].get<float>() <= 0 || !entry.value("bars", 0)) {
      r.error = "a loop needs \"bpm\" above 0 and \"bars\"";
      return r;
    }
    const float beat = 60.0f / entry["bpm"].get<float>();
    const size_t total = static_cast<size_t>(beat * 4 * entry["bars"].get<float>() * static_cast<float>(rate));
    r.samples.assign(total, 0.0f);
    if (!entry.contains("tracks") || !entry["tracks"].is_array()) {
      r.error = "a loop needs \"tracks\"";
      return r;
    }
    for (const auto& tj : entry["tracks"]) {
      Layer base;
      if (!read_layer(tj, base, r.error)) return r;
      if (!tj.contains("notes") || !tj["notes"].is_string()) {
        r.error = "a track needs \"notes\"";
        return r;
      }
      const float step = tj.value("step", 0.25f) * beat;
      const int transpose = tj.value("transpose", 0);
      std::istringstream in(tj["notes"].get<std::string>());
      std::vector<std::string> toks;
      for (std::string t; in >> t;) {
        if (t != "|") toks.push_back(t);  // bar lines are for the reader
      }
      for (size_t k = 0; k < toks.size(); ++k) {
        const std::string& t = toks[k];
        if (t == "." || t == "-") continue;
        Layer l = base;
        if (l.wave != "noise" && l.wave != "kick") {
          const float f = note_freq(t, transpose);
          if (f <= 0) {
            r.error = "\"" + t + "\" is not a note (C4, F#3, Bb2), a hold (-) or a rest (.)";
            return r;
          }
          l.freq = l.freq_end = f;
        } else if (t != "x" && t != "X") {
          r.error = "a drum track takes x (a hit), X (an accent) or . (a rest), not \"" + t + "\"";
          return r;
        } else if (t == "x") {
          l.gain *= 0.6f;
        }
        size_t held = 1;
        while (k + held < toks.size() && toks[k + held] == "-") held++;
        if (l.wave != "noise" && l.wave != "kick") l.hold = std::max(0.0f, step * static_cast<float>(held) - l.attack);
        const size_t start = static_cast<size_t>(step * static_cast<float>(k) * static_cast<float>(rate));
        render_layer(l, rate, start % total, r.samples, total, noise_state);
      }
    }
  } else {
    if (!entry.contains("layers") || !entry["layers"].is_array() || entry["layers"].empty()) {
      r.error = "an effect needs \"layers\"";
      return r;
    }
    for (const auto& lj : entry["layers"]) {
      Layer l;
      if (!read_layer(lj, l, r.error)) return r;
      render_layer(l, rate, static_cast<size_t>(l.delay * static_cast<float>(rate)), r.samples, 0, noise_state);
    }
  }
  // Normalise to the entry's peak ("peak", default 0.9), so the table's volumes are the mix.
  float peak = 0;
  for (float s : r.samples) peak = std::max(peak, std::abs(s));
  const float want = entry.value("peak", 0.9f);
  if (peak > 0)
    for (float& s : r.samples) s *= want / peak;
  return r;
}

}  // namespace rb::audio

// The game's sound synthesiser: every effect and music loop of the game is rendered from a few
// lines of JSON (content/sounds/sounds.json) by ringbound-sound-compiler at build time, so no
// recorded sample enters the repository.
//
// An effect is a list of voices ("layers"), each an oscillator with a pitch sweep, an envelope
// and a one-pole filter, started at its own delay: a coin is two square blips a fifth apart, a box
// break is a noise burst over a falling saw. A music loop is a tempo and a few tracks of notes in
// steps ("C4 - . E4": a note, held one more step, a rest, a note), rendered to exactly its bars so
// it loops without a seam (release tails wrap round to the start).
//
// Layer fields (all optional): wave (square, saw, triangle, sine, noise, kick), freq and freq_end
// (Hz, swept exponentially over the layer), attack / hold / release (seconds), duty (square, 0-1),
// vibrato [rate Hz, depth semitones], lowpass and highpass (Hz, 0: off), gain, delay (seconds).
// Track fields: the layer fields (freq is taken from each note) plus notes (the step string),
// step (beats per step, 0.25 default), octave shift "transpose" (semitones).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rb::audio {

struct SynthResult {
  std::vector<float> samples;  // mono, -1..1
  std::string error;           // why the description could not be rendered
};

// Renders one entry of the sound table at `rate` samples per second.
SynthResult synthesize(const nlohmann::json& entry, int rate);

}  // namespace rb::audio

// Simulated loudspeakers for the measurement tests: impulse responses built from analogue-style
// filter sections (a woofer's high-pass resonance, a Linkwitz-Riley crossover to a hotter
// tweeter, a baffle step), optionally in a room (reflections and two modes), and a way to
// "record" a signal played through one: convolution, an optional distortion product and a little
// noise. The truth is the impulse response itself, so a test compares against it, not against
// numbers written by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvok::testing {

struct Loudspeaker {
  std::string name;
  int sampleRate = 48000;
  std::vector<double> response;  // the true impulse response, 1.0 is unit gain, starting at time 0
};

// A two-way speaker: 2nd-order high-pass at 55 Hz (Q 0.9), LR4 crossover at 2200 Hz to a tweeter
// 4 dB hotter, a baffle step of -6 dB below ~400 Hz, 2 ms of flight time; scaled by `gainDb`
// and delayed by `extraDelaySamples`.
Loudspeaker TwoWaySpeaker(int sampleRate, double gainDb = 0.0, int extraDelaySamples = 0);
// The two-way speaker with a resonance 18 dB high at 2200 Hz (Q 4): a peak deeper than a
// 12 dB cut reaches.
Loudspeaker ResonantSpeaker(int sampleRate);
// The same in a room: three reflections (3.1, 5.3 and 8.9 ms later) and two modes (47 Hz, 118 Hz).
Loudspeaker SpeakerInRoom(int sampleRate);
// The two-way speaker heard outdoors beside a hard wall, off its axis: a reflection 3 dB stronger
// than the direct sound 30 ms after it (`extraDelaySamples` delays both), the direct sound at the
// two-way speaker's level less 3 dB.
Loudspeaker SpeakerWithStrongReflection(int sampleRate, int extraDelaySamples = 0);

struct Playback {
  double noiseDb = -90.0;         // white noise added to the recording, dBFS rms
  double secondHarmonic = 0.0;    // a x^2 term before the speaker (0: linear)
  uint32_t seed = 7;              // of the noise
  double driftPpm = 0.0;          // a recorder on its own clock, this much fast (+) or slow (-)
};

// `signal` played through `speaker`: the full convolution (as long as the signal), the distortion
// term if any, then recorded: on a drifting clock the recording is resampled by 1 + driftPpm x 1e-6
// (so it holds that many more samples of the same sound), then noise is added.
std::vector<double> PlayThrough(const Loudspeaker& speaker, const std::vector<double>& signal, const Playback& playback);

// Magnitude in dB of `response` at `rate` at each frequency of `hz`, by a direct transform of
// the taps (no smoothing) or averaged in power over 1/`fraction` octave (over the bins of a long
// zero-padded transform, independent of the tool's smoothing).
std::vector<double> MagnitudeDb(const std::vector<double>& response, int rate, const std::vector<double>& hz,
                                double fraction = 0.0);

// `points` frequencies spaced evenly in log frequency from `from` to `to`.
std::vector<double> LogFrequencies(double from, double to, int points);

}  // namespace tarvok::testing

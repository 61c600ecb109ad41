#include "tools/audio/demo_signal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace tarvok {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A fixed-seed generator, so the demo is the same on every machine.
class Noise {
 public:
  double Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  }

 private:
  uint64_t state = 0x5EEDu;  // generator state
};

}  // namespace

std::vector<float> DemoSignal(int sampleRate, double seconds) {
  const double rate = sampleRate;
  const int64_t frames = static_cast<int64_t>(seconds * rate);
  std::vector<float> out(static_cast<size_t>(frames) * 2, 0.0f);
  Noise noise;
  const double beat = 0.5;                              // seconds per beat (120 bpm)
  const double chord[] = {110.0, 220.0, 261.63, 329.63, 392.0};  // A minor seven over a low A
  const double sweepFrom = 40.0, sweepTo = 16000.0;
  double sweepPhase = 0.0, hatState = 0.0, snareState = 0.0;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double inBeat = std::fmod(t, beat);
    const int beatIndex = static_cast<int>(t / beat);

    // Pad: a slowly swelling chord with a few harmonics, left and right voiced differently.
    double padLeft = 0.0, padRight = 0.0;
    for (int n = 0; n < 5; ++n) {
      const double f = chord[n];
      const double voice = std::sin(kTwoPi * f * t) + 0.3 * std::sin(kTwoPi * 2.0 * f * t + 0.5) +
                           0.1 * std::sin(kTwoPi * 3.0 * f * t + 1.1);
      padLeft += voice * (n % 2 == 0 ? 0.8 : 0.5);
      padRight += voice * (n % 2 == 0 ? 0.5 : 0.8);
    }
    const double swell = 0.6 + 0.4 * std::sin(kTwoPi * 0.25 * t);
    padLeft *= 0.035 * swell;
    padRight *= 0.035 * swell;

    // Kick on every beat: a falling sine with a fast decay.
    const double kickFrequency = 50.0 + 90.0 * std::exp(-inBeat * 30.0);
    const double kick = 0.45 * std::sin(kTwoPi * kickFrequency * inBeat) * std::exp(-inBeat * 9.0);

    // Snare on beats 2 and 4: a noise burst, low-passed a little, with a tone under it.
    const double white = noise.Next();
    double snare = 0.0;
    if (beatIndex % 2 == 1) {
      snareState += 0.5 * (white - snareState);
      snare = (0.30 * snareState + 0.08 * std::sin(kTwoPi * 190.0 * inBeat)) * std::exp(-inBeat * 14.0);
    }
    // Hi-hat on every half beat: high-passed noise, very short.
    const double inHalf = std::fmod(t, beat / 2.0);
    hatState += 0.2 * (white - hatState);
    const double hat = 0.10 * (white - hatState) * std::exp(-inHalf * 60.0);

    // Sweep: exponential from 40 Hz to 16 kHz over the whole signal, panned left to right.
    const double progress = t / seconds;
    const double sweepFrequency = sweepFrom * std::pow(sweepTo / sweepFrom, progress);
    sweepPhase += kTwoPi * sweepFrequency / rate;
    if (sweepPhase > kTwoPi) sweepPhase -= kTwoPi;
    const double sweep = 0.08 * std::sin(sweepPhase);

    const double left = padLeft + kick + snare * 0.9 + hat * 0.6 + sweep * (1.0 - progress);
    const double right = padRight + kick + snare * 0.8 + hat * 1.0 + sweep * progress;
    // A short fade at both ends avoids clicks; the level leaves the effect some headroom.
    const double edge = 0.6 * std::min({1.0, t / 0.01, (seconds - t) / 0.01});
    out[static_cast<size_t>(2 * i)] = static_cast<float>(left * edge);
    out[static_cast<size_t>(2 * i + 1)] = static_cast<float>(right * edge);
  }
  return out;
}

}  // namespace tarvok

/*
 * Makes impulse responses of loudspeakers and plays test signals through them. A unit impulse runs
 * through chains of second-order filter sections and is scaled and delayed; the resonant, in-room
 * and wall cases start from that two-way response and filter it or add delayed copies. PlayThrough
 * applies distortion, convolution, clock drift and noise in that order, and MagnitudeDb turns a
 * response into the decibel curve a test can compare with.
 */
#include "tests/tools/support/simulated_loudspeaker.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

#include <soxr.h>

#include "tools/audio/real_fft.h"

namespace tarvok::testing {
namespace {

// One direct-form biquad (coefficients normalised by a0), from the familiar audio cookbook
// formulas of analogue prototypes mapped by the bilinear transform.
struct Biquad {
  // The defaults pass the input unchanged. The second row is the memory of the last two inputs and
  // outputs, so a section serves one signal and starts silent only when new.
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  double Run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

Biquad Normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  Biquad q;
  q.b0 = b0 / a0;
  q.b1 = b1 / a0;
  q.b2 = b2 / a0;
  q.a1 = a1 / a0;
  q.a2 = a2 / a0;
  return q;
}

// The gain is 1 at half the sample rate and equals `quality` at `hz`: 0.9 puts the 55 Hz corner at
// about -0.9 dB.
Biquad HighPass(double rate, double hz, double quality) {
  const double w = 2 * std::numbers::pi * hz / rate, alpha = std::sin(w) / (2 * quality), c = std::cos(w);
  return Normalised((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad LowPass(double rate, double hz, double quality) {
  const double w = 2 * std::numbers::pi * hz / rate, alpha = std::sin(w) / (2 * quality), c = std::cos(w);
  return Normalised((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

// The gain at `hz` is a squared, because a multiplies alpha above and divides it below: 18 dB
// gives a = 2.82 and a peak of 7.94.
Biquad Peak(double rate, double hz, double quality, double db) {
  const double a = std::pow(10.0, db / 40.0), w = 2 * std::numbers::pi * hz / rate;
  const double alpha = std::sin(w) / (2 * quality), c = std::cos(w);
  return Normalised(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

Biquad LowShelf(double rate, double hz, double db) {
  const double a = std::pow(10.0, db / 40.0), w = 2 * std::numbers::pi * hz / rate, c = std::cos(w);
  const double alpha = std::sin(w) / 2 * std::sqrt(2.0) * 0.5;  // shelf slope 0.5: a gentle step
  const double root = 2 * std::sqrt(a) * alpha;
  return Normalised(a * ((a + 1) - (a - 1) * c + root), 2 * a * ((a - 1) - (a + 1) * c),
                    a * ((a + 1) - (a - 1) * c - root), (a + 1) + (a - 1) * c + root, -2 * ((a - 1) + (a + 1) * c),
                    (a + 1) + (a - 1) * c - root);
}

// The chain is taken by value, so the filter memories that change are the copy's own. The output
// is as long as the input; what still rings after that is cut off.
std::vector<double> Run(std::vector<Biquad> chain, const std::vector<double>& in) {
  std::vector<double> out(in.size());
  for (size_t n = 0; n < in.size(); ++n) {
    double v = in[n];
    for (Biquad& q : chain) v = q.Run(v);
    out[n] = v;
  }
  return out;
}

std::vector<double> TwoWayAt(int rate, size_t length) {
  std::vector<double> impulse(length, 0.0);
  impulse[0] = 1.0;
  // Two Butterworth sections in a row are 6 dB down at the crossover, where both branches arrive
  // in phase. With the tweeter at 1.585 the sum at 2200 Hz is about 0.5 + 0.5 x 1.585 = 1.29, or
  // 2.2 dB, before the shelf.
  const double crossover = 2200.0, butterworth = std::sqrt(0.5);
  const std::vector<double> woofer =
      Run({HighPass(rate, 55.0, 0.9), LowPass(rate, crossover, butterworth), LowPass(rate, crossover, butterworth)},
          impulse);
  std::vector<double> tweeter = Run({HighPass(rate, crossover, butterworth), HighPass(rate, crossover, butterworth)},
                                    impulse);
  const double hotter = std::pow(10.0, 4.0 / 20.0);
  std::vector<double> sum(length);
  for (size_t n = 0; n < length; ++n) sum[n] = woofer[n] + hotter * tweeter[n];
  // Baffle step: below ~400 Hz the speaker radiates into the whole space, 6 dB less on axis.
  return Run({LowShelf(rate, 400.0, -6.0)}, sum);
}

std::vector<double> Delayed(const std::vector<double>& response, size_t delay) {
  std::vector<double> out(delay, 0.0);
  out.insert(out.end(), response.begin(), response.end());
  return out;
}

}  // namespace

Loudspeaker TwoWaySpeaker(int sampleRate, double gainDb, int extraDelaySamples) {
  Loudspeaker speaker;
  speaker.name = "two-way";
  speaker.sampleRate = sampleRate;
  // At 48000 Hz the flight time is 96 samples. It goes in front of the 9600 filtered taps, so a
  // longer delay does not shorten the decay.
  const size_t flight = static_cast<size_t>(std::lround(0.002 * sampleRate)) + static_cast<size_t>(extraDelaySamples);
  std::vector<double> response = TwoWayAt(sampleRate, static_cast<size_t>(0.2 * sampleRate));
  const double gain = std::pow(10.0, gainDb / 20.0) * 0.5;  // a microphone hears less than full scale
  for (double& tap : response) tap *= gain;
  speaker.response = Delayed(response, flight);
  return speaker;
}

Loudspeaker ResonantSpeaker(int sampleRate) {
  Loudspeaker speaker = TwoWaySpeaker(sampleRate, -12.0);  // the resonance would clip the recording
  speaker.name = "resonant";
  speaker.response = Run({Peak(sampleRate, 2200.0, 4.0, 18.0)}, speaker.response);
  return speaker;
}

Loudspeaker SpeakerInRoom(int sampleRate) {
  Loudspeaker speaker = TwoWaySpeaker(sampleRate);
  speaker.name = "in-room";
  const size_t length = static_cast<size_t>(0.35 * sampleRate);
  std::vector<double> room(length, 0.0);
  const std::vector<double>& direct = speaker.response;
  // The first entry is the direct sound itself. At 48000 Hz the others start 149, 254 and 427
  // samples later.
  const struct {
    double ms, gain;
  } reflections[] = {{0.0, 1.0}, {3.1, 0.45}, {5.3, -0.3}, {8.9, 0.25}};
  for (const auto& r : reflections) {
    const size_t offset = static_cast<size_t>(std::lround(r.ms * 1e-3 * sampleRate));
    for (size_t n = 0; n + offset < length && n < direct.size(); ++n) room[n + offset] += r.gain * direct[n];
  }
  // Two modes: resonances of moderate quality, which the room's absorption keeps short.
  speaker.response = Run({Peak(sampleRate, 47.0, 4.0, 7.0), Peak(sampleRate, 118.0, 5.0, 5.0)}, room);
  return speaker;
}

Loudspeaker SpeakerWithStrongReflection(int sampleRate, int extraDelaySamples) {
  Loudspeaker speaker = TwoWaySpeaker(sampleRate, -3.0, extraDelaySamples);
  speaker.name = "strong-reflection";
  const std::vector<double> reflected = TwoWaySpeaker(sampleRate, 0.0, extraDelaySamples).response;
  const size_t offset = static_cast<size_t>(std::lround(0.030 * sampleRate));
  // Both copies carry the same flight time and extra delay, so they stay 1440 samples apart at
  // 48000 Hz. Being equally long, they make this resize grow the response, never cut it.
  speaker.response.resize(offset + reflected.size(), 0.0);
  for (size_t n = 0; n < reflected.size(); ++n) speaker.response[offset + n] += reflected[n];
  return speaker;
}

std::vector<double> PlayThrough(const Loudspeaker& speaker, const std::vector<double>& signal, const Playback& playback) {
  std::vector<double> driven = signal;
  // For a sine of amplitude 1 the square adds half the coefficient at twice the frequency, and a
  // constant offset as large: 0.02 gives a harmonic of 0.01, or -40 dB. Done first, so that the
  // speaker's response filters the distortion too.
  for (double& x : driven) x += playback.secondHarmonic * x * x;
  // Multiplying transforms convolves in a circle. The full result has signal + response - 1
  // samples, so this size keeps its tail from wrapping onto the start.
  const size_t size = PowerOfTwoAtLeast(signal.size() + speaker.response.size());
  RealFft fft(size);
  std::vector<std::complex<double>> a = fft.Forward(driven);
  const std::vector<std::complex<double>> b = fft.Forward(speaker.response);
  for (size_t k = 0; k < a.size(); ++k) a[k] *= b[k] / static_cast<double>(size);
  std::vector<double> out = fft.Inverse(a);
  // Drops the ring-out after the signal; a caller who needs it must end the signal with silence.
  out.resize(signal.size());
  if (playback.driftPpm != 0.0) {
    // The recorder takes 1 + drift samples where the player gave one.
    const double ratio = 1.0 + playback.driftPpm * 1e-6;
    // 48000 samples at +100 ppm make 48004.8, rounded to 48005. soxr reports in `made` how many it
    // wrote, and the vector is cut to that.
    std::vector<double> recorded(static_cast<size_t>(std::lround(static_cast<double>(out.size()) * ratio)));
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    size_t made = 0;
    const soxr_error_t error = soxr_oneshot(1.0, ratio, 1, out.data(), out.size(), nullptr, recorded.data(),
                                            recorded.size(), &made, &io, &quality, nullptr);
    if (error != nullptr) throw std::runtime_error(std::string("soxr: ") + error);
    recorded.resize(made);
    out = std::move(recorded);
  }
  const double noise = std::pow(10.0, playback.noiseDb / 20.0) * std::sqrt(3.0);  // uniform: rms = amplitude/sqrt(3)
  uint32_t state = playback.seed * 2654435761u + 1u;
  // Comes after the resampling, which would otherwise filter the noise. Noise() in test_files.cpp
  // uses the same recurrence, so a mono signal made there from the same seed is correlated with
  // this noise.
  for (double& y : out) {
    state = state * 1664525u + 1013904223u;
    y += noise * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
  }
  return out;
}

std::vector<double> MagnitudeDb(const std::vector<double>& response, int rate, const std::vector<double>& hz,
                                double fraction) {
  // Evaluates the transform at exactly `f`, on a bin or not. The result is a squared magnitude,
  // hence 10 log10 below.
  auto power = [&](double f) {
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * f / rate);
    std::complex<double> turn = 1.0;
    for (size_t n = 0; n < response.size(); ++n) {
      sum += response[n] * turn;
      turn *= step;
      if ((n & 1023) == 1023) turn /= std::abs(turn);  // keep the rotation on the unit circle
    }
    return std::norm(sum);
  };
  // For bands: the power on a grid far finer than any comb a room makes (a reflection 30 ms late
  // ripples every 33 Hz; a few dozen points per band would alias it), averaged over the band.
  std::vector<double> fine;
  double fineHz = 0.0;
  if (fraction > 0.0) {
    const size_t size = PowerOfTwoAtLeast(std::max<size_t>(8 * response.size(), size_t{1} << 18));
    RealFft fft(size);
    for (const auto& bin : fft.Forward(response)) fine.push_back(std::norm(bin));
    fineHz = static_cast<double>(rate) / static_cast<double>(size);
  }
  std::vector<double> out;
  for (double f : hz) {
    double value = 0.0;
    if (fraction > 0.0) {
      const double lo = f * std::pow(2.0, -0.5 / fraction), hi = f * std::pow(2.0, 0.5 / fraction);
      // With 262144 points at 48000 Hz the bins are 0.183 Hz apart, so a third of an octave at
      // 1000 Hz (890.9 to 1122.5 Hz) covers bins 4866 to 6130. The band must hold at least one
      // bin, since their count is the divisor.
      const size_t a = static_cast<size_t>(std::ceil(lo / fineHz));
      const size_t b = std::min(fine.size() - 1, static_cast<size_t>(std::floor(hi / fineHz)));
      for (size_t k = a; k <= b; ++k) value += fine[k];
      value /= static_cast<double>(b - a + 1);
    } else {
      value = power(f);
    }
    // The floor makes a silent response read -300 dB instead of minus infinity.
    out.push_back(10.0 * std::log10(std::max(value, 1e-30)));
  }
  return out;
}

std::vector<double> LogFrequencies(double from, double to, int points) {
  std::vector<double> hz;
  // Dividing by points - 1 makes the last value `to`: 3 points from 100 to 10000 give 100, 1000,
  // 10000. Ask for at least two.
  for (int i = 0; i < points; ++i) hz.push_back(from * std::pow(to / from, i / (points - 1.0)));
  return hz;
}

}  // namespace tarvok::testing

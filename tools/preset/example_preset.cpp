#include "tools/preset/example_preset.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "apo/settings/preset_writer.h"
#include "tools/preset/filter_taps.h"

namespace tarvok {
namespace {

// One second-order section, normalised so that a0 = 1.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// Shelving and peaking sections in the usual bilinear-transform form; gains in dB.
Biquad LowShelf(double rate, double frequency, double gainDb, double slope) {
  const double a = std::pow(10.0, gainDb / 40.0);
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double cosW = std::cos(w);
  const double alpha = std::sin(w) / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
  const double root = 2.0 * std::sqrt(a) * alpha;
  const double a0 = (a + 1.0) + (a - 1.0) * cosW + root;
  return {a * ((a + 1.0) - (a - 1.0) * cosW + root) / a0, 2.0 * a * ((a - 1.0) - (a + 1.0) * cosW) / a0,
          a * ((a + 1.0) - (a - 1.0) * cosW - root) / a0, -2.0 * ((a - 1.0) + (a + 1.0) * cosW) / a0,
          ((a + 1.0) + (a - 1.0) * cosW - root) / a0};
}

Biquad HighShelf(double rate, double frequency, double gainDb, double slope) {
  const double a = std::pow(10.0, gainDb / 40.0);
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double cosW = std::cos(w);
  const double alpha = std::sin(w) / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
  const double root = 2.0 * std::sqrt(a) * alpha;
  const double a0 = (a + 1.0) - (a - 1.0) * cosW + root;
  return {a * ((a + 1.0) + (a - 1.0) * cosW + root) / a0, -2.0 * a * ((a - 1.0) + (a + 1.0) * cosW) / a0,
          a * ((a + 1.0) + (a - 1.0) * cosW - root) / a0, 2.0 * ((a - 1.0) - (a + 1.0) * cosW) / a0,
          ((a + 1.0) - (a - 1.0) * cosW - root) / a0};
}

Biquad Peak(double rate, double frequency, double gainDb, double q) {
  const double a = std::pow(10.0, gainDb / 40.0);
  const double w = 2.0 * std::numbers::pi * frequency / rate;
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha / a;
  return {(1.0 + alpha * a) / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha * a) / a0, -2.0 * std::cos(w) / a0,
          (1.0 - alpha / a) / a0};
}

void Filter(const Biquad& section, std::vector<double>& signal) {
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (double& sample : signal) {
    const double x = sample;
    const double y = section.b0 * x + section.b1 * x1 + section.b2 * x2 - section.a1 * y1 - section.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    sample = y;
  }
}

}  // namespace

std::vector<double> ExampleCorrectionTaps(int channel, uint32_t sampleRate) {
  const double rate = sampleRate;
  // The two speakers of a pair differ a little, as measured ones do.
  const double presenceHz = channel == 0 ? 2900.0 : 3300.0;
  const double presenceDb = channel == 0 ? -3.0 : -2.5;

  std::vector<double> taps(kPresetFilterTaps, 0.0);
  taps[0] = 1.0;
  Filter(LowShelf(rate, 110.0, 4.0, 0.7), taps);           // lift the bass the box rolls off
  Filter(Peak(rate, 220.0, -1.5, 1.4), taps);              // tame the cabinet's low-mid bump
  Filter(Peak(rate, presenceHz, presenceDb, 1.2), taps);   // the tweeter's crossover peak
  Filter(HighShelf(rate, 6000.0, -2.0, 0.5), taps);        // gentle treble tilt
  // Trim so that the strongest band (the bass lift) stays below 0 dB: no clipping headroom needed.
  for (double& tap : taps) tap *= std::pow(10.0, -4.5 / 20.0);

  // Fade the tail out over the last eighth so the cut at 1024 taps leaves no step.
  const int fade = kPresetFilterTaps / 8;
  for (int i = 0; i < fade; ++i) {
    const double phase = static_cast<double>(i + 1) / fade;
    taps[kPresetFilterTaps - fade + i] *= 0.5 * (1.0 + std::cos(std::numbers::pi * phase));
  }
  return taps;
}

std::vector<unsigned char> ExamplePresetBytes() {
  PresetDescription preset;
  preset.masterGainCode = kUnityMasterGainCode;
  for (int channel = 0; channel < 2; ++channel) {
    ChannelDescription description;
    description.channel = static_cast<uint8_t>(channel);
    description.gainCode = kUnityChannelGainCode;
    for (uint32_t rate : kExampleRates) {
      std::vector<int32_t> fixed;
      // The design stays far inside the 24-bit range (its largest tap is below 1.0).
      if (QuantizeTaps(ExampleCorrectionTaps(channel, rate), &fixed)) {
        throw std::logic_error("example correction leaves the 24-bit range");
      }
      description.filters.push_back(MakeFilter(rate, fixed));
    }
    preset.channels.push_back(std::move(description));
  }
  return WritePreset(preset);
}

}  // namespace tarvok

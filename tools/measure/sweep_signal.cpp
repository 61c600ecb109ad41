/*
 * Checks the shape of an exponential sweep and synthesises it as one channel of samples. The check
 * comes first because the synthesis divides by the logarithm of the frequency ratio and does not
 * test it again.
 */
#include "tools/measure/sweep_signal.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "tools/base/number_text.h"
#include "tools/base/tool_error.h"
#include "tools/measure/clock_drift.h"

namespace tarvok {
namespace {

}  // namespace

// The checks on floating-point values are negated so that a NaN is refused as well.
void CheckSweepShape(const SweepShape& shape) {
  if (shape.sampleRate < 8000 || shape.sampleRate > 384000) {
    throw UsageError("--rate " + std::to_string(shape.sampleRate) + ": must be 8000 to 384000");
  }
  if (!(shape.seconds >= 1.0 && shape.seconds <= 120.0)) {
    throw UsageError("--seconds " + NumberText(shape.seconds) + ": must be 1 to 120");
  }
  if (!(shape.fromHz >= 1.0)) throw UsageError("--from " + NumberText(shape.fromHz) + ": must be at least 1 Hz");
  // The fade-out's last 1/24 octave and the recorder's anti-alias filter need the room above it.
  if (!(shape.toHz <= 0.45 * shape.sampleRate)) {
    throw UsageError("--to " + NumberText(shape.toHz) + ": must be at most 0.45 x the rate (" +
                     NumberText(0.45 * shape.sampleRate) + " Hz at " + std::to_string(shape.sampleRate) + " Hz)");
  }
  // At least one octave also keeps the logarithms in MakeSweep well above zero.
  if (!(shape.toHz >= 2.0 * shape.fromHz)) {
    throw UsageError("--from " + NumberText(shape.fromHz) + " --to " + NumberText(shape.toHz) +
                     ": the sweep needs at least an octave");
  }
  if (!(shape.levelDb <= 0.0 && shape.levelDb >= -60.0)) {
    throw UsageError("--level " + NumberText(shape.levelDb) + ": must be -60 to 0 dB");
  }
}

// Each part is rounded to whole frames on its own: the default shape gives 24000 + 480000 + 96000
// = 600000 frames. The vector starts as zeros, so the lead-in and the tail are silent unless marks
// are added.
std::vector<double> MakeSweep(const SweepShape& shape) {
  const double rate = shape.sampleRate;
  const size_t lead = static_cast<size_t>(std::lround(shape.leadSeconds * rate));
  const size_t length = static_cast<size_t>(std::lround(shape.seconds * rate));
  const size_t tail = static_cast<size_t>(std::lround(shape.tailSeconds * rate));
  std::vector<double> out(lead + length + tail, 0.0);
  const double octaves = std::log2(shape.toHz / shape.fromHz);
  const double rise = shape.seconds / std::log(shape.toHz / shape.fromHz);  // seconds per e-fold of frequency
  const double amplitude = std::pow(10.0, shape.levelDb / 20.0);
  // An octave lasts the same time everywhere in the sweep, so a fade given in octaves becomes a
  // fixed time: from 20 to 20000 Hz in 10 s is 9.97 octaves, which makes the fade-in about 0.33 s
  // and the fade-out about 0.04 s.
  const double fadeIn = shape.seconds * kSweepFadeInOctaves / octaves;
  const double fadeOut = shape.seconds * kSweepFadeOutOctaves / octaves;
  for (size_t n = 0; n < length; ++n) {
    const double t = static_cast<double>(n) / rate;
    // This is the integral of the frequency fromHz x exp(t / rise), which reaches toHz at the end
    // of the sweep; the -1 makes the phase start at zero.
    const double phase = 2.0 * std::numbers::pi * shape.fromHz * rise * (std::exp(t / rise) - 1.0);
    double gain = 1.0;
    if (t < fadeIn) gain = 0.5 * (1.0 - std::cos(std::numbers::pi * t / fadeIn));
    const double left = shape.seconds - t;
    if (left < fadeOut) gain *= 0.5 * (1.0 - std::cos(std::numbers::pi * left / fadeOut));
    out[lead + n] = amplitude * gain * std::sin(phase);
  }
  // The marks are added as a pair or not at all, each placed around the middle of its silence at
  // half the sweep's amplitude.
  if (shape.leadSeconds >= kTimingMarkLeadSeconds && shape.tailSeconds >= kTimingMarkTailSeconds) {
    const size_t half = static_cast<size_t>(std::lround(kTimingMarkSeconds * rate / 2.0));
    AddTimingMark(out, lead / 2 - half, rate, shape.toHz, amplitude / 2.0);
    AddTimingMark(out, lead + length + tail / 2 - half, rate, shape.toHz, amplitude / 2.0);
  }
  return out;
}

}  // namespace tarvok

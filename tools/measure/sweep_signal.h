// The measurement signal: an exponential sine sweep (its frequency rises by the same ratio every
// second, so each octave gets the same time and the harmonic distortion products of a loudspeaker
// fall at fixed times before the linear response after deconvolution), with half-window fades at
// both ends, a silent lead-in and a silent tail that leaves room for the decay to be recorded.
// The lead-in and the tail each carry a short timing mark (tools/measure/clock_drift.h) when they are long
// enough, so that a recording made on another clock can be told by its drift.
#pragma once

#include <vector>

namespace tarvok {

struct SweepShape {
  int sampleRate = 48000;      // frames per second
  double seconds = 10.0;       // length of the sweep itself
  double fromHz = 20.0;        // start frequency
  double toHz = 20000.0;       // end frequency (below the Nyquist frequency)
  double levelDb = -6.0;       // peak level, dB relative to full scale
  double leadSeconds = 0.5;    // silence before the sweep
  double tailSeconds = 2.0;    // silence after it
};

// Fade-in over the first 1/3 octave of the sweep, fade-out over its last 1/24 octave.
inline constexpr double kSweepFadeInOctaves = 1.0 / 3.0;
inline constexpr double kSweepFadeOutOctaves = 1.0 / 24.0;

// One channel of lead-in, sweep and tail. The shape must be valid (CheckSweepShape).
std::vector<double> MakeSweep(const SweepShape& shape);

// Throws UsageError naming the option when the shape cannot be made.
void CheckSweepShape(const SweepShape& shape);

}  // namespace tarvok

// The five built-in target curves and their analog band responses, summed in dB on a
// 16385-point grid from 0 Hz to the sample rate. Control threads only (slot builds).
#pragma once

#include <cstdint>

#include "apo/dsp/status.h"
#include "platform/win32.h"

enum TargetBandType : uint32_t { Peak = 0, LowShelf = 1, HighShelf = 2, LowPass = 3, HighPass = 4 };

struct TargetBand {
  bool enabled;        // takes part in the sum
  uint32_t type;       // a TargetBandType
  double gainDb;       // gain (peak and shelves)
  double frequencyHz;  // centre, corner or cut-off frequency
  double width;        // peak width parameter
};

inline constexpr int32_t kTargetCount = 5;
inline constexpr int32_t kTargetBandCount = 12;
inline constexpr int32_t kCurvePointCount = 16385;

// Indexed by target, then band.
extern const TargetBand kTargetTable[kTargetCount][kTargetBandCount];

// Gain in dB to the pair (c, b) with c / b = 10^(G/20) and c + b = 11.
void ShelfFactors(double gainDb, double& c, double& b);
// Magnitude of a second-order resonance of centre f0 and quality q at frequency f.
double ResonanceMagnitude(double f0, double f, double q);

// Each writes the band's response in dB at `count` grid points, or stops with kNumericalFailure
// at the first point where the formula fails (the points before keep their new values; with
// parameters that fail before any point, nothing is written).
Status PeakResponseDb(const double* grid, double* out, int32_t count, double width, double frequencyHz,
                      double gainDb);
Status LowShelfResponseDb(const double* grid, double* out, int32_t count, double frequencyHz, double gainDb);
Status HighShelfResponseDb(const double* grid, double* out, int32_t count, double frequencyHz, double gainDb);
Status LowPassResponseDb(const double* grid, double* out, int32_t count, double frequencyHz);
Status HighPassResponseDb(const double* grid, double* out, int32_t count, double frequencyHz);

// The buffers and cache keys of the curve; the engine owns the arrays (kCurvePointCount doubles
// each) and keeps this record.
struct TargetCurve {
  double* targetResponseDb;     // summed response of curveTarget, dB per grid point
  double* frequencyGrid;        // i * curveSampleRate / 16384 Hz
  double* bandResponseScratch;  // one band's response before it is added
  UINT32 curveSampleRate;       // rate of frequencyGrid, 0 none
  int32_t curveTarget;          // target held by targetResponseDb, -1 none
};

// Sums target `soundTarget` at `sampleRate` into curve.targetResponseDb, recomputing the grid and
// the sum only when the rate or the target changed. An invalid target (outside 0 to 4) or a rate
// of 0 gives a flat curve and curveTarget -1. Once the cache is reserved, a sum computed in the
// process at the rate of the last one computed, by any curve, is copied instead of computed
// again. Thread safe across curves.
void BuildTargetCurve(TargetCurve& curve, int32_t soundTarget, UINT32 sampleRate);
// Takes the process-wide cache's storage (five sums at one rate) if not taken yet; without it
// every sum is computed. Control threads, before audio runs (the engine's setup).
void ReserveTargetCurveCache();
// The sum itself, always evaluated band by band on curve.frequencyGrid as it stands; target
// 0 to 4. Does not change the keys.
void ComputeTargetCurve(TargetCurve& curve, int32_t soundTarget);

#include "apo/dsp/target_curve.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

// enabled, type, gainDb, frequencyHz, width. Disabled bands keep their values but are not summed.
const TargetBand kTargetTable[kTargetCount][kTargetBandCount] = {
    {  // target 0
        {true, HighShelf, 2, 1000, 10},
        {true, Peak, -1, 200, 10},
        {true, Peak, 1, 650, 6},
        {true, Peak, -1.5, 1300, 15},
        {false, Peak, -5, 9000, 100},
        {true, Peak, -3, 2000, 50},
        {true, Peak, -1, 3150, 5},
        {true, Peak, -12, 4600, 50},
        {false, Peak, -2, 6200, 30},
        {true, Peak, -10, 7000, 100},
        {true, Peak, -15, 10000, 70},
        {true, HighShelf, -1, 6000, 10},
    },
    {  // target 1
        {true, HighShelf, 3, 1000, 10},
        {true, Peak, -1, 200, 10},
        {true, Peak, 1, 650, 6},
        {true, Peak, -1.5, 1300, 15},
        {false, Peak, -5, 9000, 100},
        {true, Peak, -3, 2000, 50},
        {true, Peak, -1, 3150, 5},
        {true, Peak, -12, 4600, 50},
        {false, Peak, -2, 6200, 30},
        {true, Peak, -10, 7000, 100},
        {true, Peak, -15, 10000, 70},
        {true, HighShelf, -1, 6000, 10},
    },
    {  // target 2
        {true, HighShelf, 4, 1000, 10},
        {true, Peak, -1, 200, 10},
        {true, Peak, 1.5, 650, 6},
        {true, Peak, -1.5, 1300, 15},
        {false, Peak, -5, 9000, 100},
        {true, Peak, -3, 2000, 50},
        {true, Peak, -1, 3150, 5},
        {true, Peak, -12, 4600, 50},
        {false, Peak, -2, 6200, 30},
        {true, Peak, -10, 7000, 100},
        {true, Peak, -15, 10000, 70},
        {true, HighShelf, -1, 6000, 10},
    },
    {  // target 3
        {true, HighShelf, 5, 1000, 10},
        {true, Peak, -1, 200, 10},
        {true, Peak, 1, 650, 6},
        {true, Peak, -1.5, 1300, 15},
        {false, Peak, -5, 9000, 100},
        {false, Peak, -2, 2000, 50},
        {true, Peak, -1, 3150, 5},
        {true, Peak, -12, 4600, 50},
        {false, Peak, -2, 6200, 30},
        {true, Peak, -10, 7000, 100},
        {true, Peak, -15, 10000, 70},
        {true, HighShelf, -1, 6000, 10},
    },
    {  // target 4
        {true, HighShelf, 6, 1000, 10},
        {true, Peak, -1, 200, 10},
        {true, Peak, 1.5, 650, 6},
        {true, Peak, -1.5, 1300, 15},
        {false, Peak, -5, 9000, 100},
        {true, Peak, -3, 2000, 50},
        {true, Peak, -1, 3150, 5},
        {true, Peak, -12, 4600, 50},
        {false, Peak, -2, 6200, 30},
        {true, Peak, -10, 7000, 100},
        {true, Peak, -15, 10000, 70},
        {true, HighShelf, -1, 6000, 10},
    },
};

void ShelfFactors(double gainDb, double& c, double& b) {
  const double r = std::pow(10.0, gainDb / -20.0);
  const double k = (9.0 - r + 1.0) / ((r + 1.0) * 9.0);
  c = 9.0 * k + 1.0;
  b = (1.0 - k) * 9.0 + 1.0;
}

double ResonanceMagnitude(double f0, double f, double q) {
  const double damping = f0 * f / q;
  const double detune = f0 * f0 - f * f;
  return std::sqrt(damping * damping + detune * detune);
}

namespace {

// Stores 20 log10(ratio); false when the ratio is not positive.
bool StoreDb(double ratio, double& out) {
  if (!(ratio > 0.0)) return false;
  out = 20.0 * std::log10(ratio);
  return true;
}

// Fourth-order Butterworth as two second-order sections: q1 = 1/(2 sin(pi/8)), q2 = 1/(2 cos(pi/8)).
constexpr double kEighthPi = 0.39269908169872414;

}  // namespace

Status PeakResponseDb(const double* grid, double* out, int32_t count, double width, double frequencyHz,
                      double gainDb) {
  double c, b;
  ShelfFactors(gainDb, c, b);
  if (c == 0.0 || b == 0.0) return Status::kNumericalFailure;
  const double qn = width / c;
  const double qd = width / b;
  if (qn == 0.0 || qd == 0.0) return Status::kNumericalFailure;
  for (int32_t i = 0; i < count; ++i) {
    const double numerator = ResonanceMagnitude(frequencyHz, grid[i], qn);
    const double denominator = ResonanceMagnitude(frequencyHz, grid[i], qd);
    if (denominator == 0.0 || !StoreDb(numerator / denominator, out[i])) return Status::kNumericalFailure;
  }
  return Status::kOk;
}

Status LowShelfResponseDb(const double* grid, double* out, int32_t count, double frequencyHz, double gainDb) {
  double c, b;
  ShelfFactors(gainDb, c, b);
  const double d = std::sqrt(c * b);
  if (d == 0.0) return Status::kNumericalFailure;
  const double a = frequencyHz / d;
  const double e = a * a;
  if (a == 0.0 || e == 0.0) return Status::kNumericalFailure;
  for (int32_t i = 0; i < count; ++i) {
    const double f2 = grid[i] * grid[i];
    const double ratio = std::sqrt(f2 / e + c * c) / std::sqrt(f2 / e + b * b);
    if (!StoreDb(ratio, out[i])) return Status::kNumericalFailure;
  }
  return Status::kOk;
}

Status HighShelfResponseDb(const double* grid, double* out, int32_t count, double frequencyHz, double gainDb) {
  double c, b;
  ShelfFactors(gainDb, c, b);
  const double root = std::sqrt(c * b);
  if (root == 0.0) return Status::kNumericalFailure;
  const double a = root * frequencyHz;
  const double d = a * a;
  if (a == 0.0 || d == 0.0) return Status::kNumericalFailure;
  for (int32_t i = 0; i < count; ++i) {
    const double f2 = grid[i] * grid[i];
    const double ratio = std::sqrt(f2 * c * c / d + 1.0) / std::sqrt(f2 * b * b / d + 1.0);
    if (!StoreDb(ratio, out[i])) return Status::kNumericalFailure;
  }
  return Status::kOk;
}

Status LowPassResponseDb(const double* grid, double* out, int32_t count, double frequencyHz) {
  const double q1 = 1.0 / (2.0 * std::sin(kEighthPi));
  const double q2 = 1.0 / (2.0 * std::cos(kEighthPi));
  const double s = frequencyHz * frequencyHz;
  const double A = s * (q1 * q1);
  const double B = s * (q2 * q2);
  if (s == 0.0 || A == 0.0 || B == 0.0) return Status::kNumericalFailure;
  for (int32_t i = 0; i < count; ++i) {
    const double e = grid[i] * grid[i];
    const double u = e / s - 1.0;
    const double ratio = (1.0 / std::sqrt(e / A + u * u)) * (1.0 / std::sqrt(e / B + u * u));
    if (!StoreDb(ratio, out[i])) return Status::kNumericalFailure;
  }
  return Status::kOk;
}

Status HighPassResponseDb(const double* grid, double* out, int32_t count, double frequencyHz) {
  const double q1 = 1.0 / (2.0 * std::sin(kEighthPi));
  const double q2 = 1.0 / (2.0 * std::cos(kEighthPi));
  const double s = frequencyHz * frequencyHz;
  const double A = s * (q1 * q1);
  const double B = s * (q2 * q2);
  if (s == 0.0 || A == 0.0 || B == 0.0) return Status::kNumericalFailure;
  for (int32_t i = 0; i < count; ++i) {
    // 0 Hz would give minus infinity; a small frequency keeps the value finite.
    const double f = grid[i] == 0.0 ? 0.29296875 : grid[i];
    const double e = f * f;
    const double u = e / s - 1.0;
    const double ratio = (e / (std::sqrt(e / B + u * u) * s)) * (e / (std::sqrt(e / A + u * u) * s));
    if (!StoreDb(ratio, out[i])) return Status::kNumericalFailure;
  }
  return Status::kOk;
}

namespace {

// The table's bands have positive frequencies and widths, for which no formula fails on any
// rate's grid (the tests evaluate each on the grids of 8000 to 384000); were one to fail, the
// scratch past the failing point would be added as it stands.
void BandResponse(const TargetBand& band, const double* grid, double* out) {
  switch (band.type) {
    case Peak:
      PeakResponseDb(grid, out, kCurvePointCount, band.width, band.frequencyHz, band.gainDb);
      break;
    case LowShelf:
      LowShelfResponseDb(grid, out, kCurvePointCount, band.frequencyHz, band.gainDb);
      break;
    case HighShelf:
      HighShelfResponseDb(grid, out, kCurvePointCount, band.frequencyHz, band.gainDb);
      break;
    case LowPass:
      LowPassResponseDb(grid, out, kCurvePointCount, band.frequencyHz);
      break;
    case HighPass:
      HighPassResponseDb(grid, out, kCurvePointCount, band.frequencyHz);
      break;
    default:
      break;  // the table holds no other type; the scratch is added as it stands
  }
}

}  // namespace

namespace {

// Summed responses already computed in this process at one rate, per target: every engine of
// the process, and every build with 3D on, takes them from here instead of evaluating the twelve
// bands again. The storage for the five targets is taken once, when the first engine is set up,
// so that the heap does not grow while audio runs; a build at another rate starts the cache over.
class CurveCache {
 public:
  void Reserve() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!storage) storage.reset(new (std::nothrow) double[kTargetCount * kCurvePointCount]);
  }
  // Copies the cached sum into out; false when it is not cached.
  bool Find(UINT32 rate, int32_t target, double* out) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!storage || rate != cachedRate || (held & (1u << target)) == 0) return false;
    std::memcpy(out, Slot(target), kCurvePointCount * sizeof(double));
    return true;
  }
  void Add(UINT32 rate, int32_t target, const double* responseDb) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!storage) return;
    if (rate != cachedRate) {
      cachedRate = rate;
      held = 0;
    }
    std::memcpy(Slot(target), responseDb, kCurvePointCount * sizeof(double));
    held |= 1u << target;
  }

 private:
  double* Slot(int32_t target) { return storage.get() + static_cast<size_t>(target) * kCurvePointCount; }

  std::mutex mutex;
  std::unique_ptr<double[]> storage;  // kTargetCount sums, or null before Reserve
  UINT32 cachedRate = 0;              // rate of the held sums
  uint32_t held = 0;                  // bit t: the sum of target t is held
};

CurveCache& Cache() {
  static CurveCache cache;
  return cache;
}

}  // namespace

void ReserveTargetCurveCache() { Cache().Reserve(); }

void ComputeTargetCurve(TargetCurve& curve, int32_t soundTarget) {
  const size_t bytes = kCurvePointCount * sizeof(double);
  std::memset(curve.targetResponseDb, 0, bytes);
  std::memset(curve.bandResponseScratch, 0, bytes);
  for (const TargetBand& band : kTargetTable[soundTarget]) {
    if (!band.enabled) continue;
    BandResponse(band, curve.frequencyGrid, curve.bandResponseScratch);
    for (int32_t i = 0; i < kCurvePointCount; ++i) curve.targetResponseDb[i] += curve.bandResponseScratch[i];
  }
}

void BuildTargetCurve(TargetCurve& curve, int32_t soundTarget, UINT32 sampleRate) {
  const size_t bytes = kCurvePointCount * sizeof(double);
  if (static_cast<uint32_t>(soundTarget) >= static_cast<uint32_t>(kTargetCount) || sampleRate == 0) {
    std::memset(curve.targetResponseDb, 0, bytes);
    curve.curveTarget = -1;
    return;
  }
  const double rate = static_cast<double>(sampleRate);
  const bool rateChanged = rate != static_cast<double>(curve.curveSampleRate);
  if (rateChanged) {
    // Walking down from the rate by an exact step gives exactly i * rate / 16384.
    const double step = rate * 0x1p-14;
    double v = rate;
    for (int32_t i = kCurvePointCount - 1; i >= 0; --i) {
      curve.frequencyGrid[i] = v;
      v -= step;
    }
  }
  if ((soundTarget != curve.curveTarget || rateChanged) && !Cache().Find(sampleRate, soundTarget, curve.targetResponseDb)) {
    ComputeTargetCurve(curve, soundTarget);
    Cache().Add(sampleRate, soundTarget, curve.targetResponseDb);
  }
  curve.curveTarget = soundTarget;
  curve.curveSampleRate = sampleRate;
}

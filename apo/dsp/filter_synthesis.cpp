#include "apo/dsp/filter_synthesis.h"

#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "apo/dsp/fftw_memory.h"
#include "apo/dsp/fftw_planner.h"

namespace {

constexpr int32_t kSize = 16384;      // transform size
constexpr int32_t kHalf = kSize / 2;  // Nyquist bin
constexpr double kDbPerNeper = 8.685889638;  // 20 / ln 10

constexpr std::align_val_t kBufferAlignment{64};  // beyond what any of FFTW's codelets asks

// Process-wide synthesis state. The mutex guards all of it and is held for a whole synthesis.
// The plans run out of place: FFTW plans an in-place transform of this size through a buffered
// solver that allocates its buffers at every execution, where a failed allocation aborts; out of
// place it picks the same decomposition without them, so the results are the same to the bit.
struct SynthesisState {
  std::mutex mutex;                       // serialises reference changes and syntheses
  long references = 0;                    // engines holding the buffers and plans
  fftw_complex* buffer = nullptr;         // kSize complex doubles, what the synthesis works on
  fftw_complex* transformed = nullptr;    // kSize complex doubles, each transform's output
  fftw_plan forwardPlan = nullptr;        // forward, buffer to transformed, unnormalised
  fftw_plan backwardPlan = nullptr;       // backward, buffer to transformed, unnormalised
};

fftw_complex* AllocateBuffer() {
  return static_cast<fftw_complex*>(::operator new(sizeof(fftw_complex) * kSize, kBufferAlignment, std::nothrow));
}

void FreeBuffer(fftw_complex*& buffer) {
  if (buffer != nullptr) ::operator delete(buffer, kBufferAlignment);
  buffer = nullptr;
}

// Runs `plan` and leaves its result in the buffer, as an in-place transform would.
void Transform(SynthesisState& s, fftw_plan plan) {
  fftw_execute(plan);
  std::memcpy(s.buffer, s.transformed, sizeof(fftw_complex) * kSize);
}

SynthesisState& State() {
  static SynthesisState state;
  return state;
}

void DestroyLocked(SynthesisState& s) {
  {
    FftwPlannerLock planner;
    if (s.forwardPlan != nullptr) fftw_destroy_plan(s.forwardPlan);
    if (s.backwardPlan != nullptr) fftw_destroy_plan(s.backwardPlan);
  }
  s.forwardPlan = nullptr;
  s.backwardPlan = nullptr;
  FreeBuffer(s.buffer);
  FreeBuffer(s.transformed);
}

}  // namespace

bool CreateSynthesisPlans() {
  SynthesisState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.references > 0) {
    ++s.references;
    return true;
  }
  s.buffer = AllocateBuffer();
  s.transformed = AllocateBuffer();
  if (s.buffer != nullptr && s.transformed != nullptr) {
    FftwPlannerLock planner;
    if (FftwMemoryAvailable()) {
      s.forwardPlan = fftw_plan_dft_1d(kSize, s.buffer, s.transformed, FFTW_FORWARD, FFTW_ESTIMATE);
      s.backwardPlan = fftw_plan_dft_1d(kSize, s.buffer, s.transformed, FFTW_BACKWARD, FFTW_ESTIMATE);
    }
  }
  if (s.forwardPlan == nullptr || s.backwardPlan == nullptr) {
    DestroyLocked(s);
    return false;
  }
  s.references = 1;
  return true;
}

void DestroySynthesisPlans() {
  SynthesisState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.references == 0) return;
  if (--s.references == 0) DestroyLocked(s);
}

Status SynthesizeFilter(int32_t count, const int32_t* taps, const double* curveDb, double* output,
                        int32_t* outputFixed) {
  if (count < 0 || count > kSynthesisMaxTaps) return Status::kInvalidArgument;
  for (int32_t i = 0; i < count; ++i) output[i] = static_cast<double>(taps[i]) * 0x1p-23;

  SynthesisState& s = State();
  std::lock_guard lock(s.mutex);
  if (s.references == 0) return Status::kWrongState;
  fftw_complex* B = s.buffer;

  // Power spectrum in dB, shaped by the curve, as a log magnitude in nepers, made even.
  for (int32_t k = 0; k < kSynthesisMaxTaps; ++k) {
    B[k][0] = output[k];
    B[k][1] = 0.0;
  }
  for (int32_t k = kSynthesisMaxTaps; k < kSize; ++k) B[k][0] = B[k][1] = 0.0;
  Transform(s, s.forwardPlan);
  for (int32_t k = kHalf + 1; k < kSize; ++k) B[k][0] = B[k][1] = 0.0;
  for (int32_t k = 0; k <= kHalf; ++k) {
    B[k][0] = B[k][0] * B[k][0] + B[k][1] * B[k][1];
    B[k][1] = 0.0;
    B[k][0] = 10.0 * std::log10(B[k][0]);
  }
  for (int32_t k = 0; k < kHalf; ++k) B[k][0] = B[k][0] + curveDb[k];
  for (int32_t k = 0; k <= kHalf; ++k) {
    B[k][0] = B[k][0] / kDbPerNeper;
    B[k][1] = B[k][1] / kDbPerNeper;
  }
  for (int32_t j = 1; j < kHalf; ++j) {
    B[kSize - j][0] = B[j][0];
    B[kSize - j][1] = B[j][1];
  }

  // Real cepstrum, folded onto its causal half.
  Transform(s, s.backwardPlan);
  for (int32_t k = 0; k < kSize; ++k) {
    if (!(B[k][1] * B[k][1] < 1e-6)) return Status::kCepstrumNotReal;  // NaN fails too
    B[k][0] = B[k][0] * 0x1p-14;
    B[k][1] = 0.0;
  }
  for (int32_t j = 1; j < kHalf; ++j) {
    B[j][0] *= 2.0;
    B[j][1] *= 2.0;
  }
  for (int32_t k = kHalf + 1; k < kSize; ++k) B[k][0] = B[k][1] = 0.0;

  // Complex log spectrum of the minimum-phase response, exponentiated and transformed back.
  Transform(s, s.forwardPlan);
  for (int32_t k = 0; k < kSize; ++k) {
    const double magnitude = std::exp(B[k][0]);
    const double phase = B[k][1];
    B[k][0] = magnitude * std::cos(phase);
    B[k][1] = magnitude * std::sin(phase);
  }
  Transform(s, s.backwardPlan);
  for (int32_t k = 0; k < kSize; ++k) {
    if (B[k][1] < -10.0 || B[k][1] > 10.0) return Status::kResponseNotReal;
  }
  for (int32_t k = 0; k < kSize; ++k) {
    B[k][0] = B[k][0] * 131072.0;
    // A non-finite tap would make the integer conversion below undefined.
    if (!std::isfinite(B[k][0])) return Status::kResponseNotReal;
  }
  for (int32_t k = 0; k < kSynthesisMaxTaps; ++k) output[k] = B[k][0];

  // Keep the largest tap below 2^31 in this scale before the integer conversion.
  double peak = 0.0;
  for (int32_t i = 0; i < count; ++i) peak = std::fmax(peak, std::fabs(output[i]));
  if (peak >= 2147483647.0) {
    const double divisor = peak / 2147483647.0 * 1.1;
    for (int32_t i = 0; i < count; ++i) output[i] = output[i] / divisor;
  }
  for (int32_t i = 0; i < count; ++i) {
    const int32_t v = static_cast<int32_t>(output[i]) >> 8;
    if (outputFixed != nullptr) outputFixed[i] = v;
    output[i] = static_cast<double>(v) * 0x1p-22;
  }
  return Status::kOk;
}

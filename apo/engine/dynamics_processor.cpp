#include "apo/engine/dynamics_processor.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

constexpr float kFloor = 1e-10f;  // envelope and peak floor

// Fixed band parameters at 48000 frames per second: bandGain, attack, release, slope,
// threshold (about -24 dBFS), make-up gain (about +12, +9, +3 dB).
constexpr DynamicsBandParams kBandDefaults[kDynamicsBandCount] = {
    {1.0f, 0.000088f, 0.00021f, 78.0f, 0.063f, 4.0f},
    {1.0f, 0.00075f, 0.0003f, 14.0f, 0.063f, 2.82f},
    {1.0f, 0.00013f, 0.00042f, 78.0f, 0.063f, 1.41f},
};

// Rate truncated to an integer; values that cannot name a listed rate map to 0.
int64_t RateKey(float rate) {
  if (!(rate >= 0.0f && rate < 1e9f)) return 0;
  return static_cast<int64_t>(rate);
}

}  // namespace

DynamicsProcessor::DynamicsProcessor() : processLanes(SelectDynamicsLanes()), lanes{}, sampleRate(48000.0f) {
  for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
    bandCoefficients[band] = DynamicsCoefficientSet(48000, band);
  }
  ResetDetectors();
}

void DynamicsProcessor::SetSampleRate(float rate, DynamicsParams& params) {
  sampleRate = rate;
  const int64_t key = RateKey(rate);
  for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
    bandCoefficients[band] = DynamicsCoefficientSet(key, band);
  }
  const float k = static_cast<float>(48000.0 / static_cast<double>(sampleRate));
  for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
    DynamicsBandParams& p = params.bands[band];
    p = kBandDefaults[band];
    p.attack = static_cast<float>(static_cast<double>(p.attack) * k);
    p.release = static_cast<float>(static_cast<double>(p.release) * k);
  }
  ResetDetectors();
}

void DynamicsProcessor::ResetDetectors() {
  for (auto& detector : lanes.detector) detector[0] = detector[1] = kFloor;
}

void DynamicsProcessor::ResetState() {
  std::memset(lanes.history, 0, sizeof(lanes.history));
  ResetDetectors();
}

void DynamicsProcessor::Process(int32_t frames, int32_t channels, const float* in, const DynamicsParams& params,
                                float* out) {
  if (frames <= 0 || channels <= 0) return;
  const ptrdiff_t stride = channels;
  if (channels < 2) {
    // No stereo pair to work on: the stream passes unchanged.
    if (in != out) std::memmove(out, in, static_cast<size_t>(frames) * sizeof(float));
    return;
  }
  processLanes(lanes, bandCoefficients, params.bands, frames, stride, in, out);
}

// Slots hold the processor by value in real-time memory and may be moved as raw bytes.
static_assert(std::is_trivially_copyable_v<DynamicsProcessor>);

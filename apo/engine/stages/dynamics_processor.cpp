#include "apo/engine/stages/dynamics_processor.h"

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

DynamicsProcessor::DynamicsProcessor() : processLanes(SelectDynamicsLanes()), lanes{}, params{}, sampleRate(0.0f) {
  Prepare(StageFormat{.sampleRate = 48000});
}

Status DynamicsProcessor::Prepare(const StageFormat& format) {
  // The time constants scale with 48000 / rate.
  if (format.sampleRate == 0) return Status::kInvalidArgument;
  sampleRate = static_cast<float>(format.sampleRate);
  const int64_t key = RateKey(sampleRate);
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
  return Status::kOk;
}

void DynamicsProcessor::ResetDetectors() {
  for (auto& detector : lanes.detector) detector[0] = detector[1] = kFloor;
}

void DynamicsProcessor::Reset() {
  std::memset(lanes.history, 0, sizeof(lanes.history));
  ResetDetectors();
}

void DynamicsProcessor::Process(float* buffer, UINT32 channels, UINT32 frames) {
  // No stereo pair to work on: the stream passes unchanged.
  if (channels < 2 || frames == 0) return;
  processLanes(lanes, bandCoefficients, params.bands, static_cast<int32_t>(frames), channels, buffer, buffer);
}

// Slots hold the processor by value in real-time memory and may be moved as raw bytes.
static_assert(std::is_trivially_copyable_v<DynamicsProcessor>);

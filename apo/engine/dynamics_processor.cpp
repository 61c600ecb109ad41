#include "apo/engine/dynamics_processor.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

constexpr float kFloor = 1e-10f;     // envelope, peak and gain floor
constexpr float kClip = 0.99999f;    // output limit, just below full scale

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

// Two second-order sections in series; s holds s0..s4 and s5..s9 as the sections' histories.
inline float BandFilter(float x, const float* __restrict c, float* __restrict s) {
  s[2] = x;
  float y = 0.0f;
  for (int k = 0; k < 5; ++k) y = static_cast<float>(static_cast<double>(y) + static_cast<double>(c[k]) * s[k]);
  s[4] = s[3];
  s[3] = s[2];
  s[2] = s[1];
  s[1] = s[0];
  s[0] = y;
  s[7] = y;
  float z = 0.0f;
  for (int k = 0; k < 5; ++k) {
    z = static_cast<float>(static_cast<double>(z) + static_cast<double>(c[5 + k]) * s[5 + k]);
  }
  s[9] = s[8];
  s[8] = s[7];
  s[7] = s[6];
  s[6] = s[5];
  s[5] = z;
  return z;
}

// Feedback compressor of one band: the gain follows the envelope of the previous sample's peak.
inline void Compress(const DynamicsBandParams& p, float* detector, float& a, float& b) {
  float& envelope = detector[0];
  float& peak = detector[1];
  float t = peak - p.threshold;
  if (t < kFloor) t = kFloor;
  const float u = t - envelope;
  const float factor = u > 0.0f ? p.attack : p.release;
  envelope = static_cast<float>(static_cast<double>(envelope) + static_cast<double>(factor) * u);
  float g = static_cast<float>(1.0 - static_cast<double>(p.slope) * envelope);
  if (g < kFloor) g = kFloor;
  g = static_cast<float>(static_cast<double>(p.bandGain) * g);
  a = static_cast<float>(static_cast<double>(g) * a);
  b = static_cast<float>(static_cast<double>(g) * b);
  // The larger magnitude, as fmax gives it but without the library call: a NaN on one side
  // yields the other side, so one broken channel does not stop the detector of the other; NaN
  // only when both sides are.
  const float fa = std::fabs(a), fb = std::fabs(b);
  peak = (fa > fb || fb != fb) ? fa : fb;
  a = static_cast<float>(static_cast<double>(p.makeupGain) * a);
  b = static_cast<float>(static_cast<double>(p.makeupGain) * b);
}

inline float Clip(float v) {
  if (v > kClip) return kClip;
  if (v < -kClip) return -kClip;
  return v;
}

}  // namespace

DynamicsProcessor::DynamicsProcessor() : filterState{}, sampleRate(48000.0f) {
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
  for (auto& detector : bandDetector) detector[0] = detector[1] = kFloor;
}

void DynamicsProcessor::ResetState() {
  for (auto& history : filterState) {
    for (float& v : history) v = 0.0f;
  }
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
  for (ptrdiff_t f = 0; f < frames; ++f) {
    const float left = in[f * stride];
    const float right = in[f * stride + 1];
    float bandL[kDynamicsBandCount];
    float bandR[kDynamicsBandCount];
    for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
      bandL[band] = BandFilter(left, bandCoefficients[band], filterState[2 * band]);
      bandR[band] = BandFilter(right, bandCoefficients[band], filterState[2 * band + 1]);
    }
    for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
      Compress(params.bands[band], bandDetector[band], bandL[band], bandR[band]);
    }
    const float outL = static_cast<float>((static_cast<double>(bandL[2]) + bandL[1]) + bandL[0]);
    const float outR = static_cast<float>((static_cast<double>(bandR[2]) + bandR[1]) + bandR[0]);
    out[f * stride] = Clip(outL);
    out[f * stride + 1] = Clip(outR);
  }
}

// Slots hold the processor by value in real-time memory and may be moved as raw bytes.
static_assert(std::is_trivially_copyable_v<DynamicsProcessor>);

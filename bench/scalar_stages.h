// The automatic volume and 3D stages as they were before their channels ran in lock step: one
// channel after the other, scalar. Kept here only so that stage_lanes_bench (and, for the band
// filter alone, hot_loops_bench) can time the former and the product's form side by side in one
// process and check before timing that they give the same bits. Only the arithmetic of the former
// form lives here; the filters and delay lines it runs on are the product's own.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "apo/engine/crossfeed_coefficients.h"
#include "apo/engine/crossfeed_processor.h"
#include "apo/engine/delay_line.h"
#include "apo/engine/dynamics_processor.h"
#include "apo/engine/iir_filter.h"

// One band of the automatic volume stage on one channel: two second-order sections in series,
// the five products of each summed in order (state: outputs in s0, s1, inputs in s2 to s4 per
// section).
inline float ScalarBandFilter(float x, const float* __restrict c, float* __restrict s) {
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

class ScalarDynamics {
 public:
  explicit ScalarDynamics(int64_t rate) {
    for (int32_t band = 0; band < kDynamicsBandCount; ++band) coefficients[band] = DynamicsCoefficientSet(rate, band);
  }

  void Process(int32_t frames, int32_t channels, const float* in, const DynamicsParams& params, float* out) {
    const ptrdiff_t stride = channels;
    for (ptrdiff_t f = 0; f < frames; ++f) {
      const float left = in[f * stride];
      const float right = in[f * stride + 1];
      float bandL[kDynamicsBandCount];
      float bandR[kDynamicsBandCount];
      for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
        bandL[band] = ScalarBandFilter(left, coefficients[band], state[2 * band]);
        bandR[band] = ScalarBandFilter(right, coefficients[band], state[2 * band + 1]);
      }
      for (int32_t band = 0; band < kDynamicsBandCount; ++band) {
        Compress(params.bands[band], detector[band], bandL[band], bandR[band]);
      }
      const float outL = static_cast<float>((static_cast<double>(bandL[2]) + bandL[1]) + bandL[0]);
      const float outR = static_cast<float>((static_cast<double>(bandR[2]) + bandR[1]) + bandR[0]);
      out[f * stride] = Clip(outL);
      out[f * stride + 1] = Clip(outR);
    }
  }

 private:
  static constexpr float kFloor = 1e-10f;
  static constexpr float kClip = 0.99999f;

  static inline void Compress(const DynamicsBandParams& p, float* detector, float& a, float& b) {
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
    const float fa = std::fabs(a), fb = std::fabs(b);
    peak = (fa > fb || fb != fb) ? fa : fb;
    a = static_cast<float>(static_cast<double>(p.makeupGain) * a);
    b = static_cast<float>(static_cast<double>(p.makeupGain) * b);
  }

  static inline float Clip(float v) {
    if (v > kClip) return kClip;
    if (v < -kClip) return -kClip;
    return v;
  }

  const float* coefficients[kDynamicsBandCount];
  float state[2 * kDynamicsBandCount][kDynamicsSetSize] = {};
  float detector[kDynamicsBandCount][2] = {{kFloor, kFloor}, {kFloor, kFloor}, {kFloor, kFloor}};
};

// The 3D stage at one listed rate with its delays fixed, filters as two direct-form IirFilters
// per channel.
class ScalarCrossfeed {
 public:
  explicit ScalarCrossfeed(const CrossfeedParams& params, int32_t delay) {
    const CrossfeedFilterSet& set = *FindCrossfeedFilterSet(static_cast<int64_t>(params.sampleRate));
    for (IirFilter* low : {&lowPassLeft, &lowPassRight}) low->SetCoefficients(1, set.lowPassB, set.lowPassA);
    for (IirFilter* high : {&highPassLeft, &highPassRight}) high->SetCoefficients(2, set.highPassB, set.highPassA);
    for (DelayLine* line : {&crossDelayLeft, &crossDelayRight, &echoDelayLeft, &echoDelayRight, &feedbackDelayLeft,
                            &feedbackDelayRight}) {
      line->SetDelay(delay);
    }
  }

  void Process(int32_t frames, int32_t channels, const float* in, const CrossfeedParams& params, float* out) {
    const ptrdiff_t stride = channels;
    const double inputGain = params.inputGain;
    const double crossGain = params.crossGain;
    const double echoGain = params.echoGain;
    const double feedbackGain = params.feedbackGain;
    for (ptrdiff_t f = 0; f < frames; ++f) {
      const float left = in[f * stride];
      const float right = in[f * stride + 1];
      const float aL = static_cast<float>(inputGain * left);
      const float aR = static_cast<float>(inputGain * right);
      const float eL = static_cast<float>(aL + feedbackGain * feedbackDelayLeft.Process(feedbackLeft));
      const float eR = static_cast<float>(aR + feedbackGain * feedbackDelayRight.Process(feedbackRight));
      feedbackLeft = eL;
      feedbackRight = eR;
      const float xL = crossDelayLeft.Process(lowPassLeft.ProcessOrder<1>(highPassLeft.ProcessOrder<2>(eL)));
      const float xR = crossDelayRight.Process(lowPassRight.ProcessOrder<1>(highPassRight.ProcessOrder<2>(eR)));
      const float echoL = echoDelayLeft.Process(xL);
      const float echoR = echoDelayRight.Process(xR);
      const float oL = static_cast<float>((eL + echoGain * echoL) - crossGain * xR);
      const float oR = static_cast<float>((eR + echoGain * echoR) - crossGain * xL);
      out[f * stride] = Clip(oL);
      out[f * stride + 1] = Clip(oR);
    }
  }

 private:
  static inline float Clip(float v) {
    if (v > 1.0f) return 1.0f;
    if (v < -1.0f) return -1.0f;
    return v;
  }

  DelayLine crossDelayLeft, echoDelayLeft, feedbackDelayLeft, crossDelayRight, echoDelayRight, feedbackDelayRight;
  IirFilter lowPassLeft, highPassLeft, lowPassRight, highPassRight;
  float feedbackLeft = 0.0f;
  float feedbackRight = 0.0f;
};

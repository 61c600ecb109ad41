// The guard at the chain's entry: one cheap magnitude test per sample on ordinary audio, and on
// a non-finite or overflowing sample the engine forgets what it heard.
//
// A sample whose magnitude exceeds kSampleLimit (or that is not a number, or infinite) is
// poison: far above any real signal (+385 dB re full scale). What passes cannot overflow in the
// chain: the 3D and automatic-volume stages clip their outputs to full scale, and the largest
// gain after them is 1024 taps of at most 512 times a channel gain of at most +12 dB, 2^21, so
// no value comes near the float range (2^128).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/win32.h"

namespace sample_guard {

inline constexpr float kSampleLimit = 0x1p64f;

// |v| as the bits of a float: ordered like the magnitudes, NaN above infinity above the rest.
inline uint32_t MagnitudeBits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits & 0x7FFFFFFFu;
}

inline constexpr uint32_t kLimitBits = 0x5F800000u;  // MagnitudeBits(kSampleLimit)

static_assert(std::bit_cast<uint32_t>(kSampleLimit) == kLimitBits);

// Real-time: 1 for a sample beyond the limit, infinite or not a number, else 0. A signed
// comparison of the magnitude bits (they fit 31 bits), so a loop OR-ing it vectorises with SSE2.
inline int32_t IsPoisonSample(float v) {
  return static_cast<int32_t>(MagnitudeBits(v)) > static_cast<int32_t>(kLimitBits) ? 1 : 0;
}

// Real-time: the number of leading frames to silence so that every frame holding poison is
// covered (the last such frame + 1), 0 when there is none.
inline UINT32 FramesThroughLastPoison(const float* samples, UINT32 channels, UINT32 frames) {
  for (UINT32 f = frames; f > 0; --f) {
    const float* frame = samples + static_cast<size_t>(f - 1) * channels;
    for (UINT32 c = 0; c < channels; ++c) {
      if (IsPoisonSample(frame[c]) != 0) return f;
    }
  }
  return 0;
}

// Real-time: the master gain at the chain's entry, where the guard costs one OR per sample.
// Each input sample times g (in double, rounded to float) is stored to output and to input
// (which may be output). Non-zero when one of the results is poison.
inline int32_t GainIntoBoth(float* output, float* input, size_t samples, float g) {
  int32_t poison = 0;
  for (size_t i = 0; i < samples; ++i) {
    const float v = static_cast<float>(static_cast<double>(input[i]) * g);
    output[i] = v;
    input[i] = v;
    poison |= IsPoisonSample(v);
  }
  return poison;
}

// The same from `source` into output (which may be source) and copy (which overlaps neither):
// a loop of its own, so that the compiler can vectorise each of the two.
inline int32_t GainIntoTwo(const float* source, float* output, float* copy, size_t samples, float g) {
  int32_t poison = 0;
  for (size_t i = 0; i < samples; ++i) {
    const float v = static_cast<float>(static_cast<double>(source[i]) * g);
    output[i] = v;
    copy[i] = v;
    poison |= IsPoisonSample(v);
  }
  return poison;
}

}  // namespace sample_guard

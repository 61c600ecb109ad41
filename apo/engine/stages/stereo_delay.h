// A delay of up to 960 frames for channels 0 and 1 together: each slot holds the [left, right]
// pair, so one load and one store serve both channels. Process runs on the real-time thread;
// SetDelay on control threads (or at the start of a real-time call of the owner), never
// concurrently with Process.
#pragma once

#include <emmintrin.h>

#include <cstdint>

class StereoDelay {
 public:
  static constexpr int32_t kCapacity = 960;

  // The pairs are held inside the object, so a delay lives in whatever (locked, real-time) memory
  // its owner does; length 0 passes pairs through.
  StereoDelay() = default;

  // Real-time: the pair (lanes 0 and 1 of x) stored `length` calls ago, x itself when length is
  // 0. Lanes 2 and 3 of the result are zero.
  __m128 Process(__m128 x) {
    if (length == 0) return x;
    float* slot = buffer + 2 * position;
    const __m128 out = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(slot)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(slot), _mm_castps_si128(x));
    if (++position >= length) position = 0;
    return out;
  }

  // length = n limited to 0..capacity; position 0; the first length pairs cleared.
  void SetDelay(int32_t n) {
    length = n < 0 ? 0 : n > kCapacity ? kCapacity : n;
    position = 0;
    for (int32_t i = 0; i < 2 * length; ++i) buffer[i] = 0.0f;
  }
  int32_t Length() const { return length; }

 private:
  alignas(16) float buffer[2 * kCapacity] = {};  // kCapacity pairs
  int32_t position = 0;             // next pair to read and overwrite
  int32_t length = 0;               // current delay in frames
};

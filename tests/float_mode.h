// The processor's flush-to-zero (0x8000) and denormals-are-zero (0x0040) bits, set for one scope:
// the bit-exact tests run every kernel under each combination, as real-time threads may have any.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace tarvok::testing {

class FloatMode {
 public:
  explicit FloatMode(uint32_t bits) : saved(_mm_getcsr()) { _mm_setcsr((saved & ~0x8040u) | bits); }
  ~FloatMode() { _mm_setcsr(saved); }
  FloatMode(const FloatMode&) = delete;
  FloatMode& operator=(const FloatMode&) = delete;

 private:
  uint32_t saved;  // the mode before
};

}  // namespace tarvok::testing

/*
 * Checks each available set of convolver kernels against expected values computed with scalar
 * loops. For every size and float mode, random spectra go through the in-place and the
 * separate-output multiplication, then a random block goes through the overlap-add, with and
 * without a feeder. Results are compared as bit patterns, so the order of roundings in the scalar
 * loops is part of what is tested. One seeded generator feeds all cases in turn, so adding or
 * reordering cases changes the data of those after it.
 */
#include "apo/dsp/convolver_kernels.h"
#include "tests/float_mode.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using tarvok::testing::FloatMode;

// Random values over a wide range of magnitudes, subnormals and zeros of both signs included.
std::vector<float> Random(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-140, 20);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    const int e = exponent(rng);
    // Exponents -140 to -136 give zeros, negative when even and positive when odd. Those from -135
    // to -127 give subnormals, since the smallest normal float is 2^-126.
    v[i] = e < -135 ? (e % 2 ? 0.0f : -0.0f) : std::ldexp(mantissa(rng), e);
  }
  return v;
}

// A failed assertion here leaves only this helper; the calling test goes on with its next check.
void ExpectSameBits(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << what << " element " << i;
  }
}

// Every kernel set this processor runs against the arithmetic written plainly, at sizes that
// leave every vector remainder, with and without a feeder, in every denormal mode.
TEST(ConvolverKernels, EverySetEqualsThePlainArithmeticBitForBit) {
  // With an empty list the loop below would pass without testing anything.
  ASSERT_FALSE(ConvolverKernelVariants().empty());
  std::mt19937 rng(21);
  for (const ConvolverKernelVariant& variant : ConvolverKernelVariants()) {
    SCOPED_TRACE(variant.name);
    for (const int32_t n : {1, 3, 7, 16, 37, 64, 128, 255, 512, 1024}) {
      for (const uint32_t mode : {0x0000u, 0x8040u, 0x8000u, 0x0040u}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " mode " << mode);
        // Created before the expected values are computed and kept until the iteration ends, so
        // the scalar loops and the kernels run under the same mode.
        const FloatMode floatMode(mode);
        const size_t bins = 2 * (static_cast<size_t>(n) + 1);
        const std::vector<float> w = Random(bins, rng), h = Random(bins, rng);
        std::vector<float> product(bins);
        for (int32_t k = 0; k <= n; ++k) {
          const double wr = w[2 * k], wi = w[2 * k + 1], hr = h[2 * k], hi = h[2 * k + 1];
          product[2 * k] = static_cast<float>(hr * wr - hi * wi);
          product[2 * k + 1] = static_cast<float>(wi * hr + hi * wr);
        }
        // multiply overwrites its first argument, so it gets a copy and w stays intact for
        // multiplyInto.
        std::vector<float> inPlace = w;
        variant.kernels->multiply(inPlace.data(), h.data(), n);
        ExpectSameBits(inPlace, product, "multiply");
        std::vector<float> into(bins, 7.0f);
        variant.kernels->multiplyInto(into.data(), w.data(), h.data(), n);
        ExpectSameBits(into, product, "multiplyInto");

        const std::vector<float> block = Random(2 * static_cast<size_t>(n), rng), tail = Random(n, rng);
        const std::vector<float> fed = Random(n, rng);
        // Rounded to float, then widened. For n = 3 the factor 1/6 is not exact, so skipping this
        // rounding would change results.
        const double s = static_cast<float>(1.0 / (2.0 * n));
        for (const bool withFeeder : {false, true}) {
          // wantOut starts as the whole block and only its first half is replaced, so the kernel
          // must also leave the second half unchanged.
          std::vector<float> wantOut = block, wantTail = tail;
          for (int32_t i = 0; i < n; ++i) {
            const float v = static_cast<float>(s * block[i] + tail[i]);
            wantOut[i] = withFeeder ? static_cast<float>(static_cast<double>(fed[i]) + v) : v;
            wantTail[i] = static_cast<float>(s * block[n + i]);
          }
          std::vector<float> out = block, gotTail = tail;
          variant.kernels->overlapAdd(out.data(), gotTail.data(), withFeeder ? fed.data() : nullptr, n);
          ExpectSameBits(out, wantOut, withFeeder ? "overlapAdd with feeder, out" : "overlapAdd, out");
          ExpectSameBits(gotTail, wantTail, "overlapAdd, tail");
        }
      }
    }
  }
}

}  // namespace

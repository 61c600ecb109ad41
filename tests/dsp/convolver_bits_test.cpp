// The convolver's output, bit for bit, against the same overlap-add arithmetic written plainly:
// per partition, each block transformed, multiplied bin by bin in double precision, transformed
// back, scaled by 1 / 2N with the previous block's tail added, then the feeder's block added.
// The reference plans the same transforms with the same flags on aligned buffers, so FFTW's
// wisdom gives it the convolver's algorithms and any difference is in the convolver's own loops.
#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "apo/dsp/fftw_planner.h"
#include "apo/dsp/partitioned_convolver.h"

namespace {

// Memory from fftwf_malloc must go back through fftwf_free, not delete[].
struct FftwFree {
  void operator()(void* p) const { fftwf_free(p); }
};
using FftwFloats = std::unique_ptr<float[], FftwFree>;

FftwFloats Floats(int32_t count) {
  auto* p = static_cast<float*>(fftwf_malloc(static_cast<size_t>(count) * sizeof(float)));
  std::fill_n(p, count, 0.0f);
  return FftwFloats(p);
}

// The partitions form a chain. Each one convolves the input with its own stretch of the filter and
// adds the output of the next larger one, so the full sum arrives at the smallest, which Process
// reads. LoadDouble must run before Process, because it sets the filter and the starting state.
class ReferenceConvolver {
 public:
  ReferenceConvolver(int32_t blockSize, int32_t filterLength) {
    // For block 64 and filter 1024 this is 11 - 7 + 1 = 5 partitions, of 512, 256, 128, 64 and 64
    // taps, which add up to 1024. The smallest size comes twice unless there is only one
    // partition.
    const int32_t count = std::bit_width(static_cast<uint32_t>(filterLength)) -
                          std::bit_width(static_cast<uint32_t>(blockSize)) + 1;
    for (int32_t i = 0; i < count; ++i) {
      const int32_t n = i == count - 1 ? blockSize : blockSize << (count - 2 - i);
      parts.push_back(std::make_unique<Part>(n));
    }
  }

  void LoadDouble(const double* taps) {
    // Walks from the smallest partition to the largest, so the earliest taps go to the one with
    // the least delay: with 64 and 1024, taps 0-63 to the last part and 512-1023 to the first.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      Part& p = **it;
      // The upper half stays zero, which gives the 2N-point transform room for the linear
      // convolution without wrap-around.
      std::fill_n(p.input.get(), 2 * p.n, 0.0f);
      for (int32_t i = 0; i < p.n; ++i) p.input[i] = static_cast<float>(taps[i]);
      fftwf_execute(p.forward);
      // The spectrum is copied out because Block reuses that buffer for the signal.
      std::copy_n(p.spectrum.get(), 2 * (p.n + 1), p.filter.begin());
      taps += p.n;
    }
    // The input buffer still holds the last taps; without the reset they would be played as
    // signal.
    Reset();
  }

  void Reset() {
    for (auto& part : parts) {
      Part& p = *part;
      std::fill_n(p.input.get(), 2 * p.n, 0.0f);
      std::fill_n(p.output.get(), 2 * p.n, 0.0f);
      std::fill(p.tail.begin(), p.tail.end(), 0.0f);
      // A full mark makes the first Push run a block of silence, so output starts with n zeros and
      // sample 0 meets tap 0 at frame blockSize.
      p.fill = p.n;
      p.read = 0;
    }
  }

  // Frame by frame: every partition takes the sample (the smallest first), then the smallest
  // partition's output is read.
  void Process(float* output, const float* input, int32_t stride, int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
      const float x = input[static_cast<ptrdiff_t>(f) * stride];
      // The order sets the delays. The smallest partition runs first and so takes its feeder's
      // previous block, one block late, as taps starting at 64 need. The others run from the
      // largest down, so each finds its feeder's block fresh. With 64 and 1024, the 512 block
      // ready at frame 512 passes down the chain at once and is heard from frame 576, which is 64
      // + 512.
      Push(parts.size() - 1, x);
      for (size_t i = 0; i + 1 < parts.size(); ++i) Push(i, x);
      Part& last = *parts.back();
      // Block refills the output from index 0 but leaves read alone, so the wrap happens here.
      if (last.read == last.n) last.read = 0;
      output[static_cast<ptrdiff_t>(f) * stride] = last.output[last.read++];
    }
  }

 private:
  struct Part {
    explicit Part(int32_t n)
        : n(n), input(Floats(2 * n)), spectrum(Floats(2 * (n + 1))), output(Floats(2 * n)),
          filter(2 * (n + 1)), tail(n) {
      // FFTW's planner is not thread-safe, so making and destroying plans both take the lock.
      FftwPlannerLock lock;
      auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.get());
      // Measuring overwrites the buffers, so their zeros are gone afterwards; Reset puts them
      // back.
      forward = fftwf_plan_dft_r2c_1d(2 * n, input.get(), bins, FFTW_MEASURE);
      inverse = fftwf_plan_dft_c2r_1d(2 * n, bins, output.get(), FFTW_MEASURE);
    }
    ~Part() {
      FftwPlannerLock lock;
      fftwf_destroy_plan(forward);
      fftwf_destroy_plan(inverse);
    }
    int32_t n;
    FftwFloats input, spectrum, output;
    std::vector<float> filter, tail;
    // The next index to write in input and the next to read in output.
    int32_t fill = 0, read = 0;
    fftwf_plan forward = nullptr, inverse = nullptr;
  };

  // A full block is transformed only when the next sample arrives, not when its last one is
  // stored.
  void Push(size_t index, float x) {
    Part& p = *parts[index];
    if (p.fill == p.n) Block(index);
    p.input[p.fill++] = x;
  }

  void Block(size_t index) {
    Part& p = *parts[index];
    const int32_t n = p.n;
    fftwf_execute(p.forward);
    float* w = p.spectrum.get();
    // A real transform of 2N points has N + 1 bins, from DC to Nyquist. Both parts are read before
    // either is written, because the product replaces the spectrum in place.
    for (int32_t k = 0; k <= n; ++k) {
      const double wr = w[2 * k], wi = w[2 * k + 1];
      const double hr = p.filter[2 * k], hi = p.filter[2 * k + 1];
      w[2 * k] = static_cast<float>(hr * wr - hi * wi);
      w[2 * k + 1] = static_cast<float>(wi * hr + hi * wr);
    }
    fftwf_execute(p.inverse);
    // FFTW does not normalise, so a forward and an inverse transform multiply by 2N. The factor is
    // rounded to float before it is widened.
    const double s = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(2 * n)));
    float* out = p.output.get();
    for (int32_t i = 0; i < n; ++i) {
      out[i] = static_cast<float>(s * out[i] + p.tail[i]);
      p.tail[i] = static_cast<float>(s * out[n + i]);
    }
    if (index > 0) {
      Part& feeder = *parts[index - 1];
      // A feeder's block is as long as this one or twice as long, so it is used up in one or two
      // pieces: 256 takes a 512 block at 0, then at 256.
      if (feeder.read == feeder.n) feeder.read = 0;
      const float* fed = feeder.output.get() + feeder.read;
      feeder.read += n;
      // Added after out was already rounded to float; joining both sums in one expression would
      // round once less and could change bits.
      for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(fed[i]) + out[i]);
    }
    std::fill_n(p.input.get(), 2 * n, 0.0f);
    p.fill = 0;
  }

  std::vector<std::unique_ptr<Part>> parts;  // largest block first, as the convolver's
};

std::vector<double> RandomTaps(int32_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> taps(count);
  for (double& t : taps) t = dist(rng);
  return taps;
}

struct BitsCase {
  const char* name;
  int32_t blockSize;
  int32_t filterLength;
  int32_t stride;
};

void PrintTo(const BitsCase& c, std::ostream* os) { *os << c.name; }

class ConvolverBitsTest : public ::testing::TestWithParam<BitsCase> {};

// Random filters, random input (with stretches of silence and tiny values, where rounding and
// flushing differ most) in calls of random sizes; a new filter and a reset half-way.
TEST_P(ConvolverBitsTest, EqualsThePlainArithmeticBitForBit) {
  const BitsCase& c = GetParam();
  PartitionedConvolver convolver(c.blockSize, c.filterLength);
  ASSERT_TRUE(convolver.Initialize());
  ReferenceConvolver reference(c.blockSize, c.filterLength);

  std::mt19937 rng(static_cast<uint32_t>(c.blockSize * 31 + c.filterLength + c.stride));
  std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
  // From no frames to three blocks, so calls may be empty, end inside a block or span several.
  std::uniform_int_distribution<int32_t> callSize(0, 3 * c.blockSize);
  constexpr int32_t kFrames = 12000;
  std::vector<float> x(static_cast<size_t>(kFrames) * c.stride);
  for (size_t i = 0; i < x.size(); ++i) {
    const size_t frame = i / c.stride;
    if (frame % 3000 < 200) x[i] = 0.0f;
    else if (frame % 3000 < 400) x[i] = sample(rng) * 1e-30f;
    else x[i] = sample(rng);
  }

  // The second round reuses both convolvers, so state left from the first would show up.
  for (int32_t round = 0; round < 2; ++round) {
    const std::vector<double> taps = RandomTaps(c.filterLength, 100 + round);
    convolver.LoadDouble(taps.data());
    convolver.Reset();
    reference.LoadDouble(taps.data());
    // A frame the convolver fails to write shows as -7.
    std::vector<float> got(x.size(), -7.0f), want(x.size(), -7.0f);
    int32_t done = 0;
    while (done < kFrames) {
      const int32_t n = std::min(callSize(rng), kFrames - done);
      const size_t offset = static_cast<size_t>(done) * c.stride;
      convolver.Process(got.data() + offset, x.data() + offset, c.stride, n);
      reference.Process(want.data() + offset, x.data() + offset, c.stride, n);
      done += n;
    }
    // Only the first sample of each stride is processed, so only that one is compared. Comparing
    // bits also tells 0.0 from -0.0.
    for (size_t i = 0; i < x.size(); i += c.stride) {
      ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i]))
          << "round " << round << " frame " << i / c.stride << ": " << got[i] << " against " << want[i];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ConvolverBitsTest,
                         ::testing::Values(BitsCase{"engine", 64, 1024, 1}, BitsCase{"engine_stride3", 64, 1024, 3},
                                           BitsCase{"one_partition", 64, 64, 2},
                                           BitsCase{"small_blocks", 16, 512, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

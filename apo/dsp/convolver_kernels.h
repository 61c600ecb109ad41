// The two inner loops of a convolver partition's block: the per-bin product with the filter
// spectrum and the scaling overlap-add with the feeder's sum. Compiled for the baseline x86-64
// and, where the compiler can, again for processors with AVX2 and FMA and for AVX-512;
// SelectConvolverKernels picks one set once, on a control thread. All sets give the same bits.
#pragma once

#include <cstdint>
#include <span>

struct ConvolverKernels {
  // w[k] *= h[k] for the complex bins 0..n, each part formed in double precision.
  void (*multiply)(float* __restrict w, const float* __restrict h, int32_t n);
  // out[k] = w[k] * h[k] for the complex bins 0..n, as multiply computes it.
  void (*multiplyInto)(float* __restrict out, const float* __restrict w, const float* __restrict h, int32_t n);
  // out[i] = fed[i] + (out[i] / 2n + tail[i]) and tail[i] = out[n + i] / 2n for i < n; fed may be
  // null (no feeder).
  void (*overlapAdd)(float* __restrict out, float* __restrict tail, const float* __restrict fed, int32_t n);
};

struct ConvolverKernelVariant {
  const char* name;
  const ConvolverKernels* kernels;
};

// Every set this processor runs, the baseline first and the fastest last. Control path.
std::span<const ConvolverKernelVariant> ConvolverKernelVariants();
// The fastest set this processor runs. Control path: asks the processor once per call.
const ConvolverKernels& SelectConvolverKernels();

/*
 * Readies a convolver partition for block size N and turns its taps into the spectrum processing
 * multiplies by. Prepare must succeed first, as it makes the buffers and the plans bound to them.
 * The tap loaders then fill inputBlock and share one pass through the forward plan, while
 * LoadSpectrum bypasses the transform.
 */
#include <cstring>

#include "apo/dsp/block_transform.h"
#include "apo/dsp/convolver_partition.h"
#include "apo/dsp/fftw_memory.h"
#include "apo/dsp/fftw_planner.h"

namespace {

UINT32 Floats(int32_t count) { return static_cast<UINT32>(count) * sizeof(float); }

}  // namespace

Status FftBlockTransform::Prepare(ConvolverPartition& p) {
  const int32_t n = blockSize;
  if (Status made = p.inputBlock.Allocate(Floats(2 * n)); !made) return made;
  if (Status made = p.workSpectrum.Allocate(Floats(2 * (n + 1))); !made) return made;
  if (Status made = p.outputBlock.Allocate(Floats(2 * n)); !made) return made;
  if (Status made = p.overlap.Allocate(Floats(n)); !made) return made;
  if (Status made = p.filterSpectrum.Allocate(Floats(2 * (n + 1))); !made) return made;

  FftwPlannerLock lock;
  if (!FftwMemoryAvailable()) return Status::kOutOfMemory;  // FFTW's planner would abort instead
  auto* spectrum = p.workSpectrum.As<fftwf_complex>();
  // Measuring overwrites the buffers; the partition clears them afterwards.
  fftwf_plan forward = fftwf_plan_dft_r2c_1d(2 * n, p.inputBlock.As<float>(), spectrum, FFTW_MEASURE);
  fftwf_plan inverse = fftwf_plan_dft_c2r_1d(2 * n, spectrum, p.outputBlock.As<float>(), FFTW_MEASURE);
  if (forward == nullptr || inverse == nullptr) {
    // The partition's FreeBuffers destroys plans only when plansReady is set, so a lone plan would
    // leak unless destroyed here, still under the lock.
    if (forward != nullptr) fftwf_destroy_plan(forward);
    if (inverse != nullptr) fftwf_destroy_plan(inverse);
    return Status::kOutOfMemory;  // FFTW makes no plan only when it cannot get memory
  }
  p.forwardPlan = forward;
  p.inversePlan = inverse;
  return Status::kOk;
}

void FftBlockTransform::LoadInputBlock(ConvolverPartition& p) {
  const int32_t n = blockSize;
  float* block = p.inputBlock.As<float>();
  std::memset(block + n, 0, static_cast<size_t>(n) * sizeof(float));
  fftwf_execute(p.forwardPlan);
  // The forward plan leaves the taps in place, and the first Push after Clear transforms
  // inputBlock as a pending block: leftover taps would be filtered as signal.
  std::memset(block, 0, static_cast<size_t>(n) * sizeof(float));
  std::memcpy(p.filterSpectrum.Get(), p.workSpectrum.Get(), Floats(2 * (n + 1)));
}

void FftBlockTransform::LoadFixedPoint(ConvolverPartition& p, const int32_t* taps) {
  float* block = p.inputBlock.As<float>();
  for (int32_t i = 0; i < blockSize; ++i) {
    // 2097152 gives 0.5. The inner float cast rounds taps beyond 24 significant bits: 33554433
    // becomes 33554432, giving 8.0.
    block[i] = static_cast<float>(static_cast<double>(static_cast<float>(taps[i])) * 0x1p-22);
  }
  LoadInputBlock(p);
}

void FftBlockTransform::LoadDouble(ConvolverPartition& p, const double* taps) {
  float* block = p.inputBlock.As<float>();
  for (int32_t i = 0; i < blockSize; ++i) block[i] = static_cast<float>(taps[i]);
  LoadInputBlock(p);
}

void FftBlockTransform::LoadFloat(ConvolverPartition& p, const float* taps) {
  std::memmove(p.inputBlock.Get(), taps, Floats(blockSize));  // taps may be the block itself
  LoadInputBlock(p);
}

// The values must have the scale of the unnormalised forward plan, because overlapAdd applies the
// 1 / 2N factor later.
void FftBlockTransform::LoadSpectrum(ConvolverPartition& p, const float* spectrum) {
  std::memcpy(p.filterSpectrum.Get(), spectrum, Floats(2 * (blockSize + 1)));
}

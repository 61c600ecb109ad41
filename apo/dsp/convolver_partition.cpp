#include "apo/dsp/convolver_partition.h"

#include <cstring>
#include <new>

#include "apo/dsp/block_transform.h"
#include "apo/dsp/convolver_kernels.h"
#include "apo/dsp/fftw_planner.h"

ConvolverPartition::~ConvolverPartition() {
  FreeBuffers();
  if (!transform.Empty()) {
    transform.As<BlockTransform>()->~BlockTransform();
    transform.Free();
  }
  overlap.Free();
}

Status ConvolverPartition::CreateTransform(int32_t n) {
  if (!transform.Empty()) {
    transform.As<BlockTransform>()->~BlockTransform();
    transform.Free();
  }
  if (Status made = transform.Allocate(sizeof(FftBlockTransform)); !made) return made;
  new (transform.Get()) FftBlockTransform(n);
  return Status::kOk;
}

Status ConvolverPartition::Prepare() {
  FreeBuffers();
  plansReady = false;
  kernels = &SelectConvolverKernels();
  const Status prepared =
      transform.Empty() ? Status(Status::kWrongState) : transform.As<BlockTransform>()->Prepare(*this);
  plansReady = static_cast<bool>(prepared);
  if (plansReady) {
    blockSize = transform.As<BlockTransform>()->BlockSize();
    Clear();
  }
  return prepared;
}

void ConvolverPartition::FreeBuffers() {
  if (plansReady) {
    FftwPlannerLock lock;
    fftwf_destroy_plan(forwardPlan);
    fftwf_destroy_plan(inversePlan);
    forwardPlan = nullptr;
    inversePlan = nullptr;
    plansReady = false;
  }
  filterSpectrum.Free();
  workSpectrum.Free();
  inputBlock.Free();
  outputBlock.Free();
}

void ConvolverPartition::Clear() {
  const size_t n = static_cast<size_t>(blockSize);
  std::memset(inputBlock.Get(), 0, 2 * n * sizeof(float));
  std::memset(outputBlock.Get(), 0, 2 * n * sizeof(float));
  std::memset(overlap.Get(), 0, n * sizeof(float));
  outputRead = 0;
  inputFill = blockSize;
}

void ConvolverPartition::Push(const float* samples, int32_t count) {
  if (inputFill == blockSize) ProcessBlock();
  // A partition whose product comes from its twin never transforms its own block.
  if (!productFromTwin) {
    std::memcpy(inputBlock.As<float>() + inputFill, samples, static_cast<size_t>(count) * sizeof(float));
  }
  inputFill += count;
}

const float* ConvolverPartition::ReadOutput(int32_t count) {
  if (outputRead == blockSize) outputRead = 0;
  const float* out = outputBlock.As<float>() + outputRead;
  outputRead += count;
  return out;
}

void ConvolverPartition::ProcessBlock() {
  const int32_t n = blockSize;
  if (!productFromTwin) {
    fftwf_execute(forwardPlan);
    // The twin would transform the same samples by a plan of the same problem (which FFTW's
    // wisdom makes the same algorithm): one transform serves both.
    if (twin != nullptr) {
      kernels->multiplyInto(twin->workSpectrum.As<float>(), workSpectrum.As<float>(),
                            twin->filterSpectrum.As<float>(), n);
    }
    kernels->multiply(workSpectrum.As<float>(), filterSpectrum.As<float>(), n);
  }
  fftwf_execute(inversePlan);
  const float* fed = feeder != nullptr ? feeder->ReadOutput(n) : nullptr;
  kernels->overlapAdd(outputBlock.As<float>(), overlap.As<float>(), fed, n);
  // No clearing: the out-of-place real-to-complex plan leaves its input alone, so the second
  // half stays zero, and the next n pushed samples overwrite the first half before the next
  // transform.
  inputFill = 0;
}

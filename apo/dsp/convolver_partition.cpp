#include "apo/dsp/convolver_partition.h"

#include <cstring>
#include <new>

#include "apo/dsp/block_transform.h"
#include "apo/dsp/fftw_planner.h"

ConvolverPartition::~ConvolverPartition() {
  FreeBuffers();
  if (!transform.Empty()) {
    transform.As<BlockTransform>()->~BlockTransform();
    transform.Free();
  }
  overlap.Free();
}

bool ConvolverPartition::CreateTransform(int32_t n) {
  if (!transform.Empty()) {
    transform.As<BlockTransform>()->~BlockTransform();
    transform.Free();
  }
  if (!transform.Allocate(sizeof(FftBlockTransform))) return false;
  new (transform.Get()) FftBlockTransform(n);
  return true;
}

bool ConvolverPartition::Prepare() {
  FreeBuffers();
  plansReady = false;
  if (!transform.Empty()) plansReady = transform.As<BlockTransform>()->Prepare(*this);
  if (plansReady) {
    blockSize = transform.As<BlockTransform>()->BlockSize();
    Clear();
  }
  return plansReady;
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

void ConvolverPartition::Push(const float* input, int32_t stride, int32_t count) {
  if (inputFill == blockSize) ProcessBlock();
  float* __restrict block = inputBlock.As<float>() + inputFill;
  for (int32_t j = 0; j < count; ++j) block[j] = input[static_cast<ptrdiff_t>(j) * stride];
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
  fftwf_execute(forwardPlan);

  // Per-bin product, each part formed in double precision from the single-precision values.
  float* __restrict w = workSpectrum.As<float>();
  const float* __restrict h = filterSpectrum.As<float>();
  for (int32_t k = 0; k <= n; ++k) {
    const double wr = w[2 * k], wi = w[2 * k + 1];
    const double hr = h[2 * k], hi = h[2 * k + 1];
    w[2 * k] = static_cast<float>(hr * wr - hi * wi);
    w[2 * k + 1] = static_cast<float>(wi * hr + hi * wr);
  }

  fftwf_execute(inversePlan);

  // The transforms are unnormalised: scale by 1 / 2N while adding the previous block's tail.
  const double s = static_cast<float>(1.0 / static_cast<double>(static_cast<float>(2 * n)));
  float* __restrict out = outputBlock.As<float>();
  float* __restrict tail = overlap.As<float>();
  for (int32_t i = 0; i < n; ++i) {
    out[i] = static_cast<float>(s * out[i] + tail[i]);
    tail[i] = static_cast<float>(s * out[n + i]);
  }

  if (feeder != nullptr) {
    const float* __restrict fed = feeder->ReadOutput(n);
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<float>(static_cast<double>(fed[i]) + out[i]);
  }

  std::memset(inputBlock.Get(), 0, 2 * static_cast<size_t>(n) * sizeof(float));
  inputFill = 0;
}

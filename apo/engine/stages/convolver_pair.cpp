/*
 * Builds the two convolvers in one block, runs them on their channels and takes them down, with
 * the constructed count telling these steps how many objects exist.
 */
#include "apo/engine/stages/convolver_pair.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/audio_engine.h"

Status ConvolverPair::Prepare(const StageFormat&) {
  if (convolvers == nullptr) {
    void* block = nullptr;
    const UINT32 size = sizeof(PartitionedConvolver) * kCount;
    if (const HRESULT hr = AERT_Allocate(size, &block); FAILED(hr)) return Status::AllocationFailed(hr);
    if (block == nullptr) return Status::kOutOfMemory;
    std::memset(block, 0, size);
    convolvers = static_cast<PartitionedConvolver*>(block);
  }
  for (int i = 0; i < kCount; ++i) {
    if (i >= constructed) {
      new (&convolvers[i]) PartitionedConvolver(engine::kLatencyFrames, engine::kConvolverLength);
      // Counted before Initialize, so that a failure there still leaves the object for Release to
      // destroy, and the next Prepare retries only what is not ready.
      constructed = i + 1;
    }
    if (!convolvers[i].IsReady()) {
      const Status status = convolvers[i].Initialize();
      if (!status) return status;
    }
  }
  return Status::kOk;
}

RT_CODE_SECTION void ConvolverPair::Reset() {
  for (int i = 0; i < constructed; ++i) convolvers[i].Reset();
}

RT_CODE_SECTION void ConvolverPair::Process(float* buffer, UINT32 channels, UINT32 frames) {
  const UINT32 convolved = std::min<UINT32>(channels, static_cast<UINT32>(constructed));
  for (UINT32 c = 0; c < convolved; ++c) {
    // Input and output are the same column: with 6 channels, convolver 1 steps through samples 1,
    // 7, 13 and so on.
    convolvers[c].Process(buffer + c, buffer + c, static_cast<int32_t>(channels), static_cast<int32_t>(frames));
  }
}

void ConvolverPair::Release() {
  if (convolvers == nullptr) return;
  for (int i = 0; i < constructed; ++i) convolvers[i].~PartitionedConvolver();
  AERT_Free(convolvers);
  convolvers = nullptr;
  constructed = 0;
}

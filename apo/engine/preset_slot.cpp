/*
 * Creates and releases the parts of a slot in real-time memory. Each create step returns early for
 * a part that exists; otherwise it takes a zeroed block and constructs the object in place. A
 * failure is returned at once and leaves earlier parts standing. ReleaseStages undoes all of this
 * by running each destructor by hand before freeing the block, and the slot's destructor relies on
 * it.
 */
#include "apo/engine/preset_slot.h"

#include <cstring>
#include <new>

#include "platform/audio_engine.h"

namespace {

// A zeroed block of real-time memory of `size` bytes into *block, or the allocator's error.
HRESULT AllocateZeroed(UINT32 size, void** block) {
  *block = nullptr;
  const HRESULT hr = AERT_Allocate(size, block);
  if (FAILED(hr)) return hr;
  if (*block == nullptr) return E_OUTOFMEMORY;
  std::memset(*block, 0, size);
  return S_OK;
}

}  // namespace

PresetSlot::PresetSlot() {
  // The array has no initialiser of its own; a gain of 1.0 leaves the level unchanged until a
  // build sets another.
  for (double& gain : channelGains) gain = 1.0;
}

PresetSlot::~PresetSlot() { ReleaseStages(); }

HRESULT PresetSlot::CreateDelayLines() {
  for (DelayLine*& line : delayLines) {
    // Lines that already exist are kept, so a repeated call fills only the gaps.
    if (line != nullptr) continue;
    void* block = nullptr;
    const HRESULT hr = AllocateZeroed(sizeof(DelayLine), &block);
    if (FAILED(hr)) return hr;
    line = new (block) DelayLine();
  }
  return S_OK;
}

HRESULT PresetSlot::CreateCrossfeed() {
  if (crossfeed != nullptr) return S_OK;
  void* block = nullptr;
  const HRESULT hr = AllocateZeroed(sizeof(CrossfeedProcessor), &block);
  if (FAILED(hr)) return hr;
  crossfeed = new (block) CrossfeedProcessor();
  return S_OK;
}

HRESULT PresetSlot::CreateConvolvers(int32_t blockSize, int32_t filterLength) {
  if (convolvers != nullptr) return S_OK;
  void* block = nullptr;
  const HRESULT hr = AllocateZeroed(sizeof(PartitionedConvolver) * kConvolverCount, &block);
  if (FAILED(hr)) return hr;
  convolvers = static_cast<PartitionedConvolver*>(block);
  for (int i = 0; i < kConvolverCount; ++i) {
    new (&convolvers[i]) PartitionedConvolver(blockSize, filterLength);
    // Counted before Initialize runs, so a convolver that fails there is still destroyed by
    // ReleaseStages. If the second one fails, the count is 2.
    constructedConvolvers = i + 1;
    if (!convolvers[i].Initialize()) return E_OUTOFMEMORY;
  }
  return S_OK;
}

void PresetSlot::ReleaseStages() {
  if (convolvers != nullptr) {
    // Goes by the count, not by kConvolverCount, because memory past it was never constructed.
    for (int i = 0; i < constructedConvolvers; ++i) convolvers[i].~PartitionedConvolver();
    AERT_Free(convolvers);
    convolvers = nullptr;
    // Reset together with the pointer, so a second call does nothing and CreateConvolvers can
    // start afresh.
    constructedConvolvers = 0;
  }
  for (DelayLine*& line : delayLines) {
    if (line == nullptr) continue;
    line->~DelayLine();
    AERT_Free(line);
    line = nullptr;
  }
  if (crossfeed != nullptr) {
    crossfeed->~CrossfeedProcessor();
    AERT_Free(crossfeed);
    crossfeed = nullptr;
  }
}

void PresetSlot::SetDelays(int32_t frames) {
  for (DelayLine* line : delayLines) {
    if (line != nullptr) line->SetDelay(frames);
  }
}

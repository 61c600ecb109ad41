/*
 * Makes, clears and frees the stages a slot holds. Delays and crossfeed sit behind pointers that
 * double as "already made" marks, so a create call repeated after a failure skips what exists. The
 * delays' starting channel follows convolutionActive, so that flag must be set before ClearDelays.
 */
#include "apo/engine/chain/preset_slot.h"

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
  // The array has no initialiser of its own; without this loop the gains would be indeterminate.
  for (double& gain : channelGains) gain = 1.0;
}

PresetSlot::~PresetSlot() { ReleaseStages(); }

HRESULT PresetSlot::CreateDelays(UINT32 channels, int32_t frames) {
  if (delays.load(std::memory_order_acquire) != nullptr) return S_OK;
  ChannelDelays* made = nullptr;
  const HRESULT hr = ChannelDelays::Create(channels, frames, &made);
  if (FAILED(hr)) return hr;
  made->DelayFrom(FirstDelayedChannel());
  // Stored only once the starting channel is set, so a thread that loads the pointer with acquire
  // sees finished delays.
  delays.store(made, std::memory_order_release);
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

HRESULT PresetSlot::CreateConvolvers() {
  const Status prepared = convolvers.Prepare(StageFormat{});
  if (prepared) return S_OK;
  // A failure without an allocator code must not return 0, which callers would read as S_OK.
  return prepared.AllocatorError() != 0 ? prepared.AllocatorError() : E_OUTOFMEMORY;
}

void PresetSlot::ReleaseStages() {
  convolvers.Release();
  ChannelDelays::Destroy(delays.exchange(nullptr, std::memory_order_acq_rel));
  if (crossfeed != nullptr) {
    // Built by placement new in AERT memory, so it is destroyed by hand and never deleted.
    crossfeed->~CrossfeedProcessor();
    AERT_Free(crossfeed);
    crossfeed = nullptr;
  }
}

void PresetSlot::ClearDelays() {
  ChannelDelays* d = delays.load(std::memory_order_acquire);
  if (d == nullptr) return;
  d->DelayFrom(FirstDelayedChannel());
  d->Reset();
}

void PresetSlot::ResetRunningState() {
  convolvers.Reset();
  if (ChannelDelays* d = delays.load(std::memory_order_acquire)) d->Reset();
  if (crossfeed != nullptr) crossfeed->Reset();
  dynamics.Reset();
}

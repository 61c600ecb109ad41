// The chain's control side: its slots and buffers in real-time memory, made before audio runs
// and replaced only while no Process call can hold them. Never called on the real-time thread.
#include <cstring>
#include <new>
#include <thread>

#include "apo/engine/chain/preset_slot.h"
#include "apo/engine/chain/processing_chain.h"
#include "apo/engine/stages/channel_delays.h"
#include "platform/audio_engine.h"

using engine::kSlotCount;

ProcessingChain::~ProcessingChain() {
  DestroySlots();
  inPlaceScratchSamples.store(0);
  AERT_Free(inPlaceScratch.exchange(nullptr));
}

HRESULT ProcessingChain::CreateSlots() {
  if (slots == nullptr) {
    void* block = nullptr;
    const UINT32 size = static_cast<UINT32>(sizeof(PresetSlot) * kSlotCount);
    const HRESULT hr = AERT_Allocate(size, &block);
    if (FAILED(hr)) return hr;
    if (block == nullptr) return E_OUTOFMEMORY;
    std::memset(block, 0, size);
    PresetSlot* pair = static_cast<PresetSlot*>(block);
    for (int i = 0; i < kSlotCount; ++i) new (&pair[i]) PresetSlot();
    slots = pair;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    const HRESULT hr = slots[i].CreateDelays(engine::kDelayedChannels, engine::kLatencyFrames);
    if (FAILED(hr)) return hr;
  }
  for (int i = 0; i < kSlotCount; ++i) {
    HRESULT hr = slots[i].CreateCrossfeed();
    if (FAILED(hr)) return hr;
    hr = slots[i].CreateConvolvers();
    if (FAILED(hr)) return hr;
  }
  slotsReady.store(true, std::memory_order_release);
  return S_OK;
}

void ProcessingChain::DestroySlots() {
  if (slots == nullptr) return;
  slotsReady.store(false, std::memory_order_release);
  for (int i = 0; i < kSlotCount; ++i) slots[i].~PresetSlot();  // releases the stages
  AERT_Free(slots);
  slots = nullptr;
}

PresetSlot* ProcessingChain::Slot(int index) const {
  if (slots == nullptr || index < 0 || index >= kSlotCount) return nullptr;
  return &slots[index];
}

void ProcessingChain::SettleFades() {
  if (slots == nullptr) return;
  for (int i = 0; i < kSlotCount; ++i) slots[i].fadeCounter.store(engine::kFadeEnd, std::memory_order_release);
}

float ProcessingChain::FadeCounter(int index) const {
  const PresetSlot* slot = Slot(index);
  return slot == nullptr ? engine::kFadeEnd : slot->fadeCounter.load(std::memory_order_acquire);
}

void ProcessingChain::Claim(int32_t index) {
  claimedSlot.store(index, std::memory_order_seq_cst);
  WaitForProcessCallInFlight();
}

void ProcessingChain::WaitForProcessCallInFlight() const {
  const uint32_t seen = processSequence.load(std::memory_order_seq_cst);
  if ((seen & 1u) == 0) return;
  // A Process call never waits, so this ends within one buffer's work.
  while (processSequence.load(std::memory_order_acquire) == seen) std::this_thread::yield();
}

void ProcessingChain::SizeInPlaceScratch(UINT32 samples) {
  if (samples <= inPlaceScratchSamples.load(std::memory_order_acquire)) return;
  void* block = nullptr;
  if (FAILED(AERT_Allocate(samples * static_cast<UINT32>(sizeof(float)), &block)) ||
      block == nullptr) {
    return;  // in-place buffers then switch without a cross-fade
  }
  std::memset(block, 0, samples * sizeof(float));
  // Withdraw the old buffer first; a Process call that already took it is waited for.
  inPlaceScratchSamples.store(0, std::memory_order_seq_cst);
  WaitForProcessCallInFlight();
  float* old = inPlaceScratch.exchange(static_cast<float*>(block), std::memory_order_acq_rel);
  inPlaceScratchSamples.store(samples, std::memory_order_release);
  AERT_Free(old);
}

void ProcessingChain::ReplaceDelays(ChannelDelays* const (&wider)[kSlotCount]) {
  ChannelDelays* old[kSlotCount] = {};
  for (int i = 0; i < kSlotCount; ++i) {
    if (wider[i] != nullptr) old[i] = slots[i].delays.exchange(nullptr, std::memory_order_seq_cst);
  }
  // A Process call that already took the old delays is waited for; later ones find none.
  WaitForProcessCallInFlight();
  for (int i = 0; i < kSlotCount; ++i) {
    if (wider[i] == nullptr) continue;
    wider[i]->DelayFrom(slots[i].FirstDelayedChannel());
    slots[i].delays.store(wider[i], std::memory_order_seq_cst);
    ChannelDelays::Destroy(old[i]);
  }
}

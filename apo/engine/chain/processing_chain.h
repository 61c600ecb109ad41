// The real-time chain: the two preset slots, the index of the current one, the master gain and
// the in-place scratch buffer, and the per-buffer processing that runs them.
//
// Threading:
// - Process runs on the audio engine's real-time thread only. It takes no lock, allocates
//   nothing, never waits and makes no system call but the floating-point control word; it reads
//   the configuration's flags with plain loads.
// - Everything under "Control threads" is called by the engine's setup and teardown and by the
//   slot builder, never on the real-time thread; the builder serialises those calls with its one
//   lock. A slot's fields are written only while the builder keeps Process off the slot (see
//   Claim), and memory Process may hold is replaced only after WaitForProcessCallInFlight.
// - The chain lives inside the engine, in real-time memory; its slots and buffers come from
//   real-time memory too.
#pragma once

#include <atomic>
#include <cstdint>

#include "apo/engine/chain/engine_config.h"
#include "apo/engine/stages/engine_constants.h"
#include "platform/win32.h"

class ChannelDelays;
struct PresetSlot;

class ProcessingChain {
 public:
  explicit ProcessingChain(const EngineConfig& config) : config(config) {}
  ~ProcessingChain();
  ProcessingChain(const ProcessingChain&) = delete;
  ProcessingChain& operator=(const ProcessingChain&) = delete;

  // ---- Real-time (processing_chain.cpp) --------------------------------------------------
  // Interleaved frames; input is overwritten (it is the fading-out chain's buffer when output
  // differs from it). output may equal input. A sample that is not finite or exceeds 2^64 after
  // the master gain silences the buffer up to its frame, and the current slot goes on from a
  // fresh effect's state (any fade ends): no such sample ever reaches the output.
  void Process(float* output, float* input, UINT32 channelCount, UINT32 frameCount);

  // ---- Control threads (chain_memory.cpp) ------------------------------------------------
  // Both slots with their delays, crossfeeds and convolvers, from real-time memory; what exists
  // is kept. The allocator's error, or E_OUTOFMEMORY when a convolver cannot be initialised;
  // what was made stays until the destructor.
  HRESULT CreateSlots();
  // Every slot has all its stages: Process runs them from now on.
  bool Ready() const { return slotsReady.load(std::memory_order_acquire); }

  PresetSlot* Slot(int index) const;  // null before CreateSlots or out of range
  int32_t CurrentIndex() const { return currentSlotIndex.load(std::memory_order_acquire); }
  static int32_t OtherIndex(int32_t index) { return index == 0 ? 1 : 0; }
  // Makes slot `index` current; Process picks it up at its next buffer.
  void Publish(int32_t index) { currentSlotIndex.exchange(index, std::memory_order_seq_cst); }
  // Ends every fade at once (a build that no buffer has heard yet).
  void SettleFades();
  float FadeCounter(int index) const;

  double MasterGain() const { return masterGain.load(std::memory_order_acquire); }
  void SetMasterGain(double gain) { masterGain.store(gain, std::memory_order_release); }

  // From now on a Process call that finds the fade still running drops it instead of reading
  // slot `index`; the call under way, which may still read it, is waited for.
  void Claim(int32_t index);
  void ReleaseClaim() { claimedSlot.store(-1, std::memory_order_seq_cst); }
  // Odd while Process runs, +2 per call: lets the builder see whether buffers keep arriving.
  uint32_t ProcessSequence() const { return processSequence.load(std::memory_order_acquire); }
  // Returns once no Process call that began before this call is still running.
  void WaitForProcessCallInFlight() const;

  // Grows the in-place scratch buffer to `samples` (real-time memory); keeps the old on failure.
  void SizeInPlaceScratch(UINT32 samples);
  // Replaces the delays of each slot whose entry is not null and destroys the old ones. The
  // caller keeps every build off the slots meanwhile.
  void ReplaceDelays(ChannelDelays* const (&wider)[engine::kSlotCount]);

 private:
  // The per-buffer chain of one slot, in place on `buffer`.
  void RunSlotChain(PresetSlot& slot, float* buffer, UINT32 channelCount, UINT32 frameCount);
  // After poison, the current slot starts again from a fresh effect's state.
  void ForgetHistory(PresetSlot& current);
  void DestroySlots();

  const EngineConfig& config;                 // flags read per buffer; the engine's record
  PresetSlot* slots = nullptr;                // the two slots, real-time memory, null before setup
  std::atomic<int32_t> currentSlotIndex{0};   // slot that Process runs; written by exchange only
  std::atomic<double> masterGain{1.0};        // linear gain on every sample, from the preset
  std::atomic<float*> inPlaceScratch{nullptr};   // fading-out chain's input when output == input
  std::atomic<UINT32> inPlaceScratchSamples{0};  // usable samples of inPlaceScratch, 0 none
  std::atomic<uint32_t> processSequence{0};   // odd while Process runs; +2 per call
  std::atomic<int32_t> claimedSlot{-1};       // slot being rebuilt, -1 none; Process keeps off it
  std::atomic<bool> slotsReady{false};        // both slots have all their stages
};

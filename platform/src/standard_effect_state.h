// Internal: the process-wide switches and counters of the standard enhancements effect stand-in.
// Every field is a lock-free atomic, so that the effect's real-time path reads its switches
// without a lock, while tests change them from other threads.
#pragma once

#include <atomic>

#include "platform/testing.h"

namespace platform::detail {

struct StandardEffectState {
  // Behaviour (StandardEffectBehaviour, field by field).
  std::atomic<bool> registered{true};              // CoCreateInstance may create it
  std::atomic<HRESULT> initializeResult{S_OK};     // what Initialize returns
  std::atomic<HRESULT> lockResult{S_OK};           // what LockForProcess returns
  std::atomic<HRESULT> unlockResult{S_OK};         // what UnlockForProcess returns
  std::atomic<float> gain{1.0f};                   // APOProcess's factor
  std::atomic<HNSTIME> latency{0};                 // what GetLatency reports
  std::atomic<bool> scribbleOutputProperties{false};  // APOProcess writes nonsense flags
  // Calls since the last reset.
  std::atomic<long> created{0};     // objects created
  std::atomic<long> initialize{0};  // Initialize calls
  std::atomic<long> lock{0};        // LockForProcess calls
  std::atomic<long> unlock{0};      // UnlockForProcess calls
  std::atomic<long> process{0};     // APOProcess calls
  std::atomic<long> getLatency{0};  // GetLatency calls
  std::atomic<long> live{0};        // objects alive now (never reset)
};
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<HNSTIME>::is_always_lock_free &&
              std::atomic<long>::is_always_lock_free);

StandardEffectState& StandardEffect();

}  // namespace platform::detail

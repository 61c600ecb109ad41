// AERT_Allocate / AERT_Free: 16-byte aligned blocks, locked in memory where the system allows,
// with fault injection and live-block counting for tests.
#include <atomic>
#include <cstdlib>

#include "platform/audio_engine.h"
#include "platform/testing.h"

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>

#include "realtime_watch.h"
#endif

namespace {

#if defined(_WIN32)
void* AlignedAlloc(std::size_t size) { return _aligned_malloc(size, 16); }
void AlignedFree(void* block) { _aligned_free(block); }
bool Lock(void* block, std::size_t size) { return VirtualLock(block, size) != FALSE; }
void Unlock(void* block, std::size_t size) { VirtualUnlock(block, size); }
void NoteRealtimeCall(const char*) {}
#else
void* AlignedAlloc(std::size_t size) { return std::aligned_alloc(16, (size + 15) / 16 * 16); }
void AlignedFree(void* block) { std::free(block); }
bool Lock(void* block, std::size_t size) { return mlock(block, size) == 0; }
void Unlock(void* block, std::size_t size) { munlock(block, size); }
void NoteRealtimeCall(const char* name) { platform::detail::NoteRealtimeViolation(name); }
#endif

// Each block carries a 16-byte header that records its size, so that AERT_Free can unlock it.
struct alignas(16) BlockHeader {
  std::size_t size;
  bool locked;
};
static_assert(sizeof(BlockHeader) == 16);

std::atomic<long> allocationCount{0};
std::atomic<long> liveBlocks{0};
std::atomic<long> failAt{0};  // allocation number that fails, 0 none

}  // namespace

extern "C" HRESULT AERT_Allocate(UINT32 size, void** block) {
  NoteRealtimeCall("AERT_Allocate");
  if (block == nullptr) return E_POINTER;
  *block = nullptr;
  const long number = allocationCount.fetch_add(1) + 1;
  const long target = failAt.load();
  if (target != 0 && number == target) {
    failAt.store(0);
    return E_OUTOFMEMORY;
  }
  const std::size_t total = sizeof(BlockHeader) + (size == 0 ? 1 : size);
  void* raw = AlignedAlloc(total);
  if (raw == nullptr) return E_OUTOFMEMORY;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = total;
  // Locking is best effort: an unprivileged process may have a small limit.
  header->locked = Lock(raw, total);
  liveBlocks.fetch_add(1);
  *block = header + 1;
  return S_OK;
}

extern "C" void AERT_Free(void* block) {
  NoteRealtimeCall("AERT_Free");
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->locked) Unlock(header, header->size);
  liveBlocks.fetch_sub(1);
  AlignedFree(header);
}

namespace platform::testing {

void FailRealtimeAllocation(long nth) { failAt.store(nth <= 0 ? 0 : allocationCount.load() + nth); }
long RealtimeAllocationCount() { return allocationCount.load(); }
long LiveRealtimeBlocks() { return liveBlocks.load(); }

}  // namespace platform::testing

// AERT_Allocate / AERT_Free: 16-byte aligned blocks, locked in memory where the system allows,
// with fault injection and live-block counting for tests.
//
// The system locks whole pages, and unlocking a page unlocks it for every block on it. So each
// page carries a count of the locked blocks on it, and AERT_Free unlocks only the pages whose
// count falls to zero.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "platform/audio_engine.h"
#include "platform/testing.h"

#if defined(_WIN32)
#include <malloc.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include "realtime_watch.h"
#endif

namespace {

#if defined(_WIN32)
void* AlignedAlloc(std::size_t size) { return _aligned_malloc(size, 16); }
void AlignedFree(void* block) { _aligned_free(block); }
bool LockPages(void* start, std::size_t size) { return VirtualLock(start, size) != FALSE; }
void UnlockPages(void* start, std::size_t size) { VirtualUnlock(start, size); }
std::uintptr_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}
void NoteRealtimeCall(const char*) {}
#else
void* AlignedAlloc(std::size_t size) { return std::aligned_alloc(16, (size + 15) / 16 * 16); }
void AlignedFree(void* block) { std::free(block); }
bool LockPages(void* start, std::size_t size) { return mlock(start, size) == 0; }
void UnlockPages(void* start, std::size_t size) { munlock(start, size); }
std::uintptr_t PageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }
void NoteRealtimeCall(const char* name) { platform::detail::NoteRealtimeViolation(name); }
#endif

// Locked blocks per page, by page number; a page absent from the map is not locked by us.
class LockedPages {
 public:
  // Locks the pages of [block, block + size) and counts the block on each; false (and nothing
  // counted) when the system refuses.
  bool Lock(void* block, std::size_t size) {
    const auto [first, last] = Pages(block, size);
    std::lock_guard<std::mutex> hold(mutex);
    // Small blocks share pages: a block whose pages are all locked for other blocks needs no
    // call (a slot build makes a hundred and more blocks, most of them small).
    bool allLocked = true;
    for (std::uintptr_t page = first; page <= last && allLocked; ++page) allLocked = counts.count(page) != 0;
    if (!allLocked && !LockPages(Address(first), (last - first + 1) * pageSize)) return false;
    for (std::uintptr_t page = first; page <= last; ++page) ++counts[page];
    return true;
  }

  // Uncounts the block and unlocks the runs of pages that no other locked block is on.
  void Unlock(void* block, std::size_t size) {
    const auto [first, last] = Pages(block, size);
    std::lock_guard<std::mutex> hold(mutex);
    std::uintptr_t runStart = 0;
    std::uintptr_t runLength = 0;  // pages from runStart that no locked block is on any more
    for (std::uintptr_t page = first; page <= last; ++page) {
      const auto found = counts.find(page);
      const bool unused = found != counts.end() && --found->second == 0;
      if (unused) {
        counts.erase(found);
        if (runLength == 0) runStart = page;
        ++runLength;
      } else if (runLength != 0) {
        UnlockPages(Address(runStart), runLength * pageSize);
        runLength = 0;
      }
    }
    if (runLength != 0) UnlockPages(Address(runStart), runLength * pageSize);
  }

 private:
  std::pair<std::uintptr_t, std::uintptr_t> Pages(void* block, std::size_t size) const {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    return {start / pageSize, (start + size - 1) / pageSize};
  }
  void* Address(std::uintptr_t page) const { return reinterpret_cast<void*>(page * pageSize); }

  const std::uintptr_t pageSize = PageSize();
  std::mutex mutex;                                // guards counts and the lock calls
  std::map<std::uintptr_t, unsigned long> counts;  // locked blocks on each page
};

LockedPages& Locked() {
  static LockedPages* pages = new LockedPages();  // never destroyed: blocks may outlive statics
  return *pages;
}

// Each block carries a 16-byte header that records its size, so that AERT_Free can unlock it.
struct alignas(16) BlockHeader {
  std::size_t size;
  bool locked;
};
static_assert(sizeof(BlockHeader) == 16);

std::atomic<long> allocationCount{0};
std::atomic<long> liveBlocks{0};
std::atomic<long> failAt{0};  // allocation number that fails, 0 none
std::atomic<HRESULT> failWith{E_OUTOFMEMORY};  // what it fails with

}  // namespace

extern "C" HRESULT AERT_Allocate(UINT32 size, void** block) {
  NoteRealtimeCall("AERT_Allocate");
  if (block == nullptr) return E_POINTER;
  *block = nullptr;
  const long number = allocationCount.fetch_add(1) + 1;
  const long target = failAt.load();
  if (target != 0 && number == target) {
    failAt.store(0);
    return failWith.load();
  }
  const std::size_t total = sizeof(BlockHeader) + (size == 0 ? 1 : size);
  void* raw = AlignedAlloc(total);
  if (raw == nullptr) return E_OUTOFMEMORY;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = total;
  // Locking is best effort: an unprivileged process may have a small limit.
  header->locked = Locked().Lock(raw, total);
  // Every page is written once now, locked or not (a lock may be refused, or not populate the
  // pages), so the real-time thread never takes the first-touch fault.
  static const std::uintptr_t pageSize = PageSize();
  auto* bytes = static_cast<volatile unsigned char*>(raw);
  for (std::size_t at = sizeof(BlockHeader); at < total; at += pageSize) bytes[at] = 0;
  bytes[total - 1] = 0;
  liveBlocks.fetch_add(1);
  *block = header + 1;
  return S_OK;
}

extern "C" void AERT_Free(void* block) {
  NoteRealtimeCall("AERT_Free");
  if (block == nullptr) return;
  auto* header = static_cast<BlockHeader*>(block) - 1;
  if (header->locked) Locked().Unlock(header, header->size);
  liveBlocks.fetch_sub(1);
  AlignedFree(header);
}

namespace platform::testing {

void FailRealtimeAllocation(long nth, HRESULT error) {
  failWith.store(error);
  failAt.store(nth <= 0 ? 0 : allocationCount.load() + nth);
}
long RealtimeAllocationCount() { return allocationCount.load(); }
long LiveRealtimeBlocks() { return liveBlocks.load(); }

}  // namespace platform::testing

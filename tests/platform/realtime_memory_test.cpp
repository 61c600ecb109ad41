/*
 * Checks the real-time allocator, the watch that counts calls made on a watched thread, and the
 * denormal field of the floating-point control word. The allocator tests pair AERT_Allocate with
 * AERT_Free and judge them from outside, through the live-block count, the kernel's locked-memory
 * figure and page residency. These figures, the injected failure and the control word outlive a
 * single test, so tests compare with a value read at the start, or put the state back before they
 * end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "platform/audio_engine.h"
#include "platform/runtime.h"
#include "platform/testing.h"

namespace pt = platform::testing;

TEST(RealtimeMemory, BlocksAreAlignedWritableAndCounted) {
  const long before = pt::LiveRealtimeBlocks();
  std::vector<void*> blocks;
  for (UINT32 size : {1u, 3u, 16u, 17u, 112u, 4096u, 65536u}) {
    void* block = nullptr;
    ASSERT_EQ(AERT_Allocate(size, &block), S_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
    // Writing the last byte shows that the full size is usable: for 17 bytes this is index 16,
    // just past the first aligned unit.
    static_cast<unsigned char*>(block)[size - 1] = 0xAB;
    blocks.push_back(block);
  }
  EXPECT_EQ(pt::LiveRealtimeBlocks(), before + static_cast<long>(blocks.size()));
  for (void* block : blocks) AERT_Free(block);
  EXPECT_EQ(pt::LiveRealtimeBlocks(), before);
  AERT_Free(nullptr);
  EXPECT_EQ(pt::LiveRealtimeBlocks(), before);
}

TEST(RealtimeMemory, InjectedFailureHitsExactlyTheNthAllocation) {
  for (long nth : {1L, 2L, 5L}) {
    // Arming starts a new count, so with nth = 5 the first four calls of that round succeed,
    // whatever earlier rounds allocated.
    pt::FailRealtimeAllocation(nth);
    for (long call = 1; call <= 6; ++call) {
      // A non-null start value, so that finding null after the failure proves the call cleared it.
      void* block = reinterpret_cast<void*>(1);
      const HRESULT hr = AERT_Allocate(32, &block);
      if (call == nth) {
        EXPECT_EQ(hr, E_OUTOFMEMORY) << nth;
        EXPECT_EQ(block, nullptr);
      } else {
        ASSERT_EQ(hr, S_OK) << "call " << call << " with failure at " << nth;
        AERT_Free(block);
      }
    }
  }
  EXPECT_EQ(AERT_Allocate(8, nullptr), E_POINTER);
}

#if !defined(_WIN32)
// Locked memory of this process in kB, as the kernel reports it.
long LockedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is six characters long; stol skips the blanks after it and stops before the unit.
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Small blocks share pages; freeing all but one must leave that one's pages locked, and freeing
// the last one must unlock them.
TEST(RealtimeMemory, FreeingABlockKeepsThePagesOfLiveBlocksLocked) {
  const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
  const long before = LockedKilobytes();
  ASSERT_GE(before, 0);
  std::vector<void*> blocks(64, nullptr);
  for (void*& block : blocks) ASSERT_EQ(AERT_Allocate(100, &block), S_OK);
  if (LockedKilobytes() == before) {
    // GTEST_SKIP returns from the test, so the blocks must be freed before it.
    for (void* block : blocks) AERT_Free(block);
    GTEST_SKIP() << "this process may not lock memory here";
  }
  void* kept = blocks[32];
  const auto page = [&](void* p) { return reinterpret_cast<std::uintptr_t>(p) / (pageKb * 1024); };
  bool shared = false;
  for (void* block : blocks) {
    if (block == kept) continue;
    // The page is compared before the free. With 4096-byte pages, 0x5010 and 0x5080 both divide to
    // 5 and so share a page.
    shared = shared || page(block) == page(kept);
    AERT_Free(block);
  }
  ASSERT_TRUE(shared) << "the blocks around the kept one lie on other pages; nothing is shown";
  // Page locks do not nest: one munlock would release a page however many blocks on it had asked
  // for the lock.
  EXPECT_GE(LockedKilobytes(), before + pageKb) << "the kept block's page was unlocked";
  AERT_Free(kept);
  EXPECT_EQ(LockedKilobytes(), before);
}

// A fresh block is resident in full before anyone writes to it, whether or not the lock took.
TEST(RealtimeMemory, EveryPageOfAFreshBlockIsResident) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  constexpr UINT32 kSize = 1u << 22;
  void* block = nullptr;
  ASSERT_EQ(AERT_Allocate(kSize, &block), S_OK);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block) + kSize;
  // mincore wants a page-aligned start and fills one byte per page, rounded up: a block 16 bytes
  // into a 4096-byte page spans 1025 pages, not 1024.
  std::vector<unsigned char> resident((end - start + page - 1) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(start), end - start, resident.data()), 0);
  size_t missing = 0;
  // Only the lowest bit of each byte tells residency; the others are not defined.
  for (unsigned char r : resident) missing += (r & 1) == 0 ? 1 : 0;
  EXPECT_EQ(missing, 0u) << "of " << resident.size() << " pages";
  AERT_Free(block);
}

// the real-time watch is the stand-in's
TEST(RealtimeWatch, CountsOnlyTheWatchedThread) {
  pt::ResetRealtimeViolations();
  void* block = nullptr;
  ASSERT_EQ(AERT_Allocate(8, &block), S_OK);
  EXPECT_EQ(pt::RealtimeViolations(), 0);
  pt::BeginRealtimeWatch();
  AERT_Free(block);
  pt::EndRealtimeWatch();
  EXPECT_EQ(pt::RealtimeViolations(), 1);
  EXPECT_STREQ(pt::LastRealtimeViolation(), "AERT_Free");
  pt::ResetRealtimeViolations();
}
#endif

TEST(ControlWord, DenormalFieldFlushesSubnormals) {
  unsigned int saved = 0;
  ASSERT_EQ(_controlfp_s(&saved, 0, 0), 0);
  unsigned int word = 0;
  ASSERT_EQ(_controlfp_s(&word, _DN_FLUSH, _MCW_DN), 0);
  EXPECT_EQ(word & _MCW_DN, _DN_FLUSH);
  // Volatile keeps the product from being computed at compile time. It is about 1e-41, below the
  // smallest normal float (about 1.18e-38) but still representable as a subnormal.
  volatile float tiny = 1e-38f;
  volatile float result = tiny * 1e-3f;  // subnormal without the flush
  EXPECT_EQ(result, 0.0f);
  ASSERT_EQ(_controlfp_s(&word, _DN_SAVE, _MCW_DN), 0);
  EXPECT_EQ(word & _MCW_DN, _DN_SAVE);
  result = tiny * 1e-3f;
  EXPECT_GT(result, 0.0f);
#if !defined(_WIN32)  // Windows has every field of the word
  EXPECT_NE(_controlfp_s(&word, 0, 0x1), 0);  // a field this layer does not model
#endif
  ASSERT_EQ(_controlfp_s(nullptr, saved, _MCW_DN), 0);
}

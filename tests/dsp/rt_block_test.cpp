/*
 * Checks the two holders of real-time memory, RtBlock and RtAlignedBlock, by comparing the
 * allocator's count of live blocks before, during and after their use. Each holder may own at most
 * one block, and must own none after Free, a failed Allocate or its destruction.
 */
#include "apo/dsp/rt_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/testing.h"

namespace {

using platform::testing::LiveRealtimeBlocks;

TEST(RtBlock, HoldsOneBlockAndReturnsIt) {
  const long live = LiveRealtimeBlocks();
  {
    RtBlock block;
    EXPECT_TRUE(block.Empty());
    ASSERT_TRUE(block.Allocate(100));
    EXPECT_FALSE(block.Empty());
    std::memset(block.Get(), 0xAB, 100);
    ASSERT_TRUE(block.Allocate(200));  // the first block is returned first
    EXPECT_EQ(LiveRealtimeBlocks(), live + 1);
    block.Free();
    EXPECT_TRUE(block.Empty());
    block.Free();  // freeing an empty holder does nothing
    EXPECT_EQ(LiveRealtimeBlocks(), live);
    // Left allocated on purpose, so the destructor has to return it.
    ASSERT_TRUE(block.Allocate(8));
  }
  EXPECT_EQ(LiveRealtimeBlocks(), live);
}

TEST(RtAlignedBlock, StartsOnSixteenBytesAndReturnsTheRawBlock) {
  const long live = LiveRealtimeBlocks();
  // The sizes lie around the alignment of 16 as well as far above it.
  for (UINT32 size : {1u, 15u, 16u, 1000u, 4104u}) {
    RtAlignedBlock block;
    ASSERT_TRUE(block.Allocate(size));
    const auto address = reinterpret_cast<std::uintptr_t>(block.Get());
    EXPECT_EQ(address % 16, 0u) << size;
    std::memset(block.Get(), 0xCD, size);  // the whole requested size is usable
    EXPECT_EQ(LiveRealtimeBlocks(), live + 1);
  }
  EXPECT_EQ(LiveRealtimeBlocks(), live);
}

TEST(RtBlocks, FailedAllocationLeavesTheHolderEmpty) {
  const long live = LiveRealtimeBlocks();
  RtBlock plain;
  RtAlignedBlock aligned;
  ASSERT_TRUE(plain.Allocate(32));
  platform::testing::FailRealtimeAllocation(1);
  EXPECT_EQ(plain.Allocate(64), Status::kOutOfMemory);
  // The 32-byte block is gone too: a failed Allocate does not keep the old one.
  EXPECT_TRUE(plain.Empty());
  platform::testing::FailRealtimeAllocation(1);
  EXPECT_EQ(aligned.Allocate(64), Status::kOutOfMemory);
  EXPECT_TRUE(aligned.Empty());
  ASSERT_TRUE(aligned.Allocate(64));
  // The extra 16 bytes would overflow the size: refused, and what was held is returned.
  EXPECT_EQ(aligned.Allocate(0xFFFFFFF8u), Status::kInvalidArgument);
  EXPECT_TRUE(aligned.Empty());
  // Both holders are still in scope, so the count proves they own nothing.
  EXPECT_EQ(LiveRealtimeBlocks(), live);
}

}  // namespace

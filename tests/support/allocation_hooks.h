// Between the counters and the C allocator hooks of one counting library (not for tests).
#pragma once

#include <cstddef>

namespace test_support::detail {

// Counted when the calling thread counts.
void NoteAllocation();
void NoteRelease(void* block);

// The allocator underneath, never counted: operator new and delete end here.
void* RawAllocate(std::size_t size);
void RawRelease(void* block);

}  // namespace test_support::detail

// Counts the allocations and releases that chosen threads make, for the proofs that the real-time
// path allocates nothing. A test program gets the counting by linking one of two libraries:
// - tarvok_allocation_counting: operator new and delete replaced and, in plain builds, the
//   process's C allocator interposed (the loaded module's calls included); sanitizer builds bring
//   their own C allocator, so there only operator new and delete are counted;
// - tarvok_allocation_counting_wrapped: operator new and delete replaced and the C allocator
//   calls of the program's own objects wrapped at link time, in every build.
//
// Threading: each thread switches its own counting; the counts may be read from any thread.
#pragma once

namespace test_support {

// Counting on or off for the calling thread; off when a thread starts.
void CountThisThread(bool on);
// Allocations (operator new, malloc, calloc, realloc) made on counting threads so far.
long AllocationsCounted();
// Releases of a block (operator delete, free; not of null) made on counting threads so far.
long ReleasesCounted();

}  // namespace test_support

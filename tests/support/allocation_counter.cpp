/*
 * Replaces the global operator new and delete so that calls on threads that switched counting on
 * add to two process-wide totals. The replaced operators note the call and then go to RawAllocate
 * or RawRelease, beneath the C allocator hooks, so that one new is not counted again as a malloc.
 * The array and sized forms forward to the single-object ones and add no count of their own.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <new>

#include "tests/support/allocation_hooks.h"

namespace {

thread_local bool countingThisThread = false;  // switched by each thread for itself
std::atomic<long> allocations{0};              // made on counting threads
std::atomic<long> releases{0};                 // of non-null blocks, on counting threads

}  // namespace

namespace test_support {

void CountThisThread(bool on) { countingThisThread = on; }
long AllocationsCounted() { return allocations.load(); }
long ReleasesCounted() { return releases.load(); }

namespace detail {

void NoteAllocation() {
  // The atomic add loses no count between threads; relaxed order means that the totals order no
  // other data.
  if (countingThisThread) allocations.fetch_add(1, std::memory_order_relaxed);
}

void NoteRelease(void* block) {
  if (countingThisThread && block != nullptr) releases.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace test_support

using test_support::detail::NoteAllocation;
using test_support::detail::NoteRelease;
using test_support::detail::RawAllocate;
using test_support::detail::RawRelease;

void* operator new(std::size_t size) {
  NoteAllocation();
  // Zero bytes become one, since operator new must not return null while malloc(0) may.
  if (void* block = RawAllocate(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  NoteAllocation();
  return RawAllocate(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept {
  NoteRelease(block);
  RawRelease(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }

// The C allocator calls of the program's own objects come through here: the library that holds
// this file links with --wrap for malloc, calloc, realloc and free (calls from shared libraries
// are not wrapped).
#include <cstddef>

#include "tests/support/allocation_hooks.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* p, size_t size);
void __real_free(void* p);

void* __wrap_malloc(size_t size) {
  test_support::detail::NoteAllocation();
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  test_support::detail::NoteAllocation();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* p, size_t size) {
  test_support::detail::NoteAllocation();
  return __real_realloc(p, size);
}
void __wrap_free(void* p) {
  test_support::detail::NoteRelease(p);
  __real_free(p);
}
}

namespace test_support::detail {
void* RawAllocate(std::size_t size) { return __real_malloc(size); }
void RawRelease(void* block) { __real_free(block); }
}  // namespace test_support::detail

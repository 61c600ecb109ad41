// The process's C allocator, the loaded module's calls included, comes through here in plain
// builds. Sanitizer builds bring their own allocator, which is left alone.
#include <cstdlib>

#include "tests/support/allocation_hooks.h"

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

void* malloc(size_t size) {
  test_support::detail::NoteAllocation();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  test_support::detail::NoteAllocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  test_support::detail::NoteAllocation();
  return __libc_realloc(p, size);
}
void free(void* p) {
  test_support::detail::NoteRelease(p);
  __libc_free(p);
}
}

namespace test_support::detail {
void* RawAllocate(std::size_t size) { return __libc_malloc(size); }
void RawRelease(void* block) { __libc_free(block); }
}  // namespace test_support::detail

#else
namespace test_support::detail {
void* RawAllocate(std::size_t size) { return std::malloc(size); }
void RawRelease(void* block) { std::free(block); }
}  // namespace test_support::detail
#endif

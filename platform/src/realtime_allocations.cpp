// Counts the allocator calls of a thread inside a real-time watch window, in every build: in
// sanitizer builds through the sanitizer's allocator hooks (its allocator replaces the C one),
// otherwise by standing in front of the C allocator's entry points (operator new and the
// libraries' allocations all end there) and passing each call on to glibc's allocator. A program
// that defines these entry points itself (as a test may) takes the place of these.
#include <cstddef>

#include "realtime_trap.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVOK_ALLOCATOR_HOOKS 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVOK_ALLOCATOR_HOOKS 1
#endif
#endif

#if defined(TARVOK_ALLOCATOR_HOOKS)

// The sanitizer runtimes' hook registration (the runtime defines it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocate)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {

void OnAllocate(const volatile void*, std::size_t) { platform::detail::NoteAllocation(); }
void OnFree(const volatile void*) { platform::detail::NoteAllocation(); }
[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree);

}  // namespace

#elif defined(__linux__) && defined(__GLIBC__)

#include <cerrno>

// glibc's allocator under its own names.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

extern "C" {

void* malloc(std::size_t size) {
  platform::detail::NoteAllocation();
  return __libc_malloc(size);
}

void free(void* pointer) {
  if (pointer == nullptr) return;
  platform::detail::NoteAllocation();
  __libc_free(pointer);
}

void* calloc(std::size_t count, std::size_t size) {
  platform::detail::NoteAllocation();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  platform::detail::NoteAllocation();
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  platform::detail::NoteAllocation();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  platform::detail::NoteAllocation();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  platform::detail::NoteAllocation();
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr && size != 0) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

#endif

// Counts the allocator calls of a thread inside a real-time watch window, in every build: in
// sanitizer builds through the sanitizer's allocator hooks (its allocator replaces the C one),
// otherwise by standing in front of the C allocator's entry points (operator new and the
// libraries' allocations all end there) and passing each call on to the next definition.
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

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

using Malloc = void* (*)(std::size_t);
using Free = void (*)(void*);
using Calloc = void* (*)(std::size_t, std::size_t);
using Realloc = void* (*)(void*, std::size_t);
using PosixMemalign = int (*)(void**, std::size_t, std::size_t);
using AlignedAlloc = void* (*)(std::size_t, std::size_t);

struct Next {
  Malloc malloc = nullptr;
  Free free = nullptr;
  Calloc calloc = nullptr;
  Realloc realloc = nullptr;
  PosixMemalign posixMemalign = nullptr;
  AlignedAlloc alignedAlloc = nullptr;
  AlignedAlloc memalign = nullptr;
};

// Looking the next definitions up may itself allocate (dlsym's error state): such early
// requests are served from a small static arena that is never freed.
alignas(64) unsigned char arena[64 * 1024];
std::atomic<std::size_t> arenaUsed{0};
thread_local __attribute__((tls_model("initial-exec"))) bool resolving = false;

void* FromArena(std::size_t size) {
  const std::size_t rounded = (size + 63) & ~std::size_t{63};
  const std::size_t at = arenaUsed.fetch_add(rounded);
  if (at + rounded > sizeof(arena)) return nullptr;
  return arena + at;
}

bool InArena(const void* pointer) {
  const auto* p = static_cast<const unsigned char*>(pointer);
  return p >= arena && p < arena + sizeof(arena);
}

const Next& TheNext() {
  static Next next = [] {
    resolving = true;
    Next n;
    n.malloc = reinterpret_cast<Malloc>(dlsym(RTLD_NEXT, "malloc"));
    n.free = reinterpret_cast<Free>(dlsym(RTLD_NEXT, "free"));
    n.calloc = reinterpret_cast<Calloc>(dlsym(RTLD_NEXT, "calloc"));
    n.realloc = reinterpret_cast<Realloc>(dlsym(RTLD_NEXT, "realloc"));
    n.posixMemalign = reinterpret_cast<PosixMemalign>(dlsym(RTLD_NEXT, "posix_memalign"));
    n.alignedAlloc = reinterpret_cast<AlignedAlloc>(dlsym(RTLD_NEXT, "aligned_alloc"));
    n.memalign = reinterpret_cast<AlignedAlloc>(dlsym(RTLD_NEXT, "memalign"));
    resolving = false;
    return n;
  }();
  return next;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (resolving) return FromArena(size);
  platform::detail::NoteAllocation();
  return TheNext().malloc(size);
}

void free(void* pointer) {
  if (pointer == nullptr || InArena(pointer)) return;
  platform::detail::NoteAllocation();
  TheNext().free(pointer);
}

void* calloc(std::size_t count, std::size_t size) {
  if (resolving) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    return FromArena(count * size);  // the arena is zero and never reused
  }
  platform::detail::NoteAllocation();
  return TheNext().calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  if (InArena(pointer)) {
    void* moved = malloc(size);
    if (moved != nullptr) {
      const std::size_t available = static_cast<std::size_t>(arena + sizeof(arena) - static_cast<unsigned char*>(pointer));
      std::memcpy(moved, pointer, size < available ? size : available);
    }
    return moved;
  }
  platform::detail::NoteAllocation();
  return TheNext().realloc(pointer, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  platform::detail::NoteAllocation();
  return TheNext().posixMemalign(out, alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  platform::detail::NoteAllocation();
  return TheNext().alignedAlloc(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  platform::detail::NoteAllocation();
  return TheNext().memalign(alignment, size);
}

}  // extern "C"

#endif

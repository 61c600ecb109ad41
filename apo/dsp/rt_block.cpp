/*
 * Wraps AERT_Allocate and AERT_Free, choosing at compile time between holding the allocator's
 * address as it is and holding one shifted to an aligned start. Free must find the raw address
 * exactly where the aligned Allocate stored it.
 */
#include "apo/dsp/rt_block.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/audio_engine.h"

namespace {
constexpr std::uintptr_t kAlignment = 16;
}

template <bool Aligned16>
Status BasicRtBlock<Aligned16>::Allocate(UINT32 size) {
  // `pointer` is null from here on and set again only on success, so every early return leaves the
  // holder empty.
  Free();
  if constexpr (!Aligned16) {
    void* block = nullptr;
    if (const HRESULT hr = AERT_Allocate(size, &block); FAILED(hr)) return Status::AllocationFailed(hr);
    pointer = block;
    return pointer != nullptr ? Status::kOk : Status::kOutOfMemory;
  } else {
    // The sum below is 32-bit: a size of 0xFFFFFFF0 would wrap to 0.
    if (size > std::numeric_limits<UINT32>::max() - kAlignment) return Status::kInvalidArgument;
    void* raw = nullptr;
    if (const HRESULT hr = AERT_Allocate(size + static_cast<UINT32>(kAlignment), &raw); FAILED(hr)) {
      return Status::AllocationFailed(hr);
    }
    if (raw == nullptr) return Status::kOutOfMemory;
    // The allocator guarantees pointer alignment, so at least one pointer fits below the start.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(raw);
    // A raw address ending in 8 moves up 8 bytes, one ending in 0 a full 16, so there is always a
    // gap below the start.
    const std::uintptr_t usable = (address & ~(kAlignment - 1)) + kAlignment;
    unsigned char* start = static_cast<unsigned char*>(raw) + (usable - address);
    std::memcpy(start - sizeof(void*), &raw, sizeof(void*));
    pointer = start;
    return Status::kOk;
  }
}

template <bool Aligned16>
void BasicRtBlock<Aligned16>::Free() {
  if (pointer == nullptr) return;
  void* raw = pointer;
  if constexpr (Aligned16) std::memcpy(&raw, static_cast<unsigned char*>(pointer) - sizeof(void*), sizeof(void*));
  AERT_Free(raw);
  // Makes a repeated Free, such as the destructor's, do nothing.
  pointer = nullptr;
}

template class BasicRtBlock<false>;
template class BasicRtBlock<true>;

#include "apo/dsp/rt_block.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/audio_engine.h"

bool RtBlock::Allocate(UINT32 size) {
  Free();
  void* block = nullptr;
  if (FAILED(AERT_Allocate(size, &block))) return false;
  pointer = block;
  return pointer != nullptr;
}

void RtBlock::Free() {
  if (pointer == nullptr) return;
  AERT_Free(pointer);
  pointer = nullptr;
}

namespace {
constexpr std::uintptr_t kAlignment = 16;
}

bool RtAlignedBlock::Allocate(UINT32 size) {
  Free();
  if (size > std::numeric_limits<UINT32>::max() - kAlignment) return false;
  void* raw = nullptr;
  if (FAILED(AERT_Allocate(size + static_cast<UINT32>(kAlignment), &raw)) || raw == nullptr) return false;
  // The allocator guarantees pointer alignment, so at least one pointer fits below the start.
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t usable = (address & ~(kAlignment - 1)) + kAlignment;
  unsigned char* start = static_cast<unsigned char*>(raw) + (usable - address);
  std::memcpy(start - sizeof(void*), &raw, sizeof(void*));
  pointer = start;
  return true;
}

void RtAlignedBlock::Free() {
  if (pointer == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<unsigned char*>(pointer) - sizeof(void*), sizeof(void*));
  AERT_Free(raw);
  pointer = nullptr;
}

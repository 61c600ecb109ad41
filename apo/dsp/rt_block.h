// Owning holders of one block of the audio engine's real-time memory. Allocation and release
// happen on control threads only; the real-time thread merely reads the held pointer.
#pragma once

#include <cstddef>

#include "apo/dsp/status.h"
#include "platform/win32.h"

// A block from AERT_Allocate, null when empty. Not copyable; freed on destruction.
//
// With `Aligned16` the usable start lies on a 16-byte boundary: 16 bytes more are asked for, the
// usable start is the first multiple of 16 strictly above the raw address, and the raw address is
// kept in the pointer-sized word just below the usable start.
template <bool Aligned16>
class BasicRtBlock {
 public:
  BasicRtBlock() = default;
  ~BasicRtBlock() { Free(); }
  BasicRtBlock(const BasicRtBlock&) = delete;
  BasicRtBlock& operator=(const BasicRtBlock&) = delete;

  // Frees what is held, then allocates `size` bytes. kOk when a block is held afterwards, else
  // empty: kOutOfMemory, or kInvalidArgument for an aligned size the extra 16 bytes overflow.
  Status Allocate(UINT32 size);
  // Returns the block to the allocator; nothing happens when empty.
  void Free();

  void* Get() const { return pointer; }
  template <class T>
  T* As() const { return static_cast<T*>(pointer); }
  bool Empty() const { return pointer == nullptr; }

 private:
  void* pointer = nullptr;  // the usable start of the block, null when empty
};

extern template class BasicRtBlock<false>;
extern template class BasicRtBlock<true>;

using RtBlock = BasicRtBlock<false>;
using RtAlignedBlock = BasicRtBlock<true>;

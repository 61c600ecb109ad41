// Owning holders of one block of the audio engine's real-time memory. Allocation and release
// happen on control threads only; the real-time thread merely reads the held pointer.
#pragma once

#include <cstddef>

#include "platform/win32.h"

// A block from AERT_Allocate, null when empty. Not copyable; freed on destruction.
class RtBlock {
 public:
  RtBlock() = default;
  ~RtBlock() { Free(); }
  RtBlock(const RtBlock&) = delete;
  RtBlock& operator=(const RtBlock&) = delete;

  // Frees what is held, then allocates `size` bytes; true when a block is held afterwards.
  bool Allocate(UINT32 size);
  // Returns the block to the allocator; nothing happens when empty.
  void Free();

  void* Get() const { return pointer; }
  template <class T>
  T* As() const { return static_cast<T*>(pointer); }
  bool Empty() const { return pointer == nullptr; }

 private:
  void* pointer = nullptr;  // the block, null when empty
};

// The same for a block whose usable start lies on a 16-byte boundary: 16 bytes more are asked
// for, the usable start is the first multiple of 16 strictly above the raw address, and the raw
// address is kept in the pointer-sized word just below the usable start.
class RtAlignedBlock {
 public:
  RtAlignedBlock() = default;
  ~RtAlignedBlock() { Free(); }
  RtAlignedBlock(const RtAlignedBlock&) = delete;
  RtAlignedBlock& operator=(const RtAlignedBlock&) = delete;

  bool Allocate(UINT32 size);
  void Free();

  void* Get() const { return pointer; }
  template <class T>
  T* As() const { return static_cast<T*>(pointer); }
  bool Empty() const { return pointer == nullptr; }

 private:
  void* pointer = nullptr;  // usable (aligned) start, null when empty
};

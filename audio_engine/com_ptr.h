// An owning COM interface pointer: releases its reference when it goes away.
#pragma once

#include <utility>

namespace tarvok {

template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { Reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer(std::exchange(other.pointer, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer = std::exchange(other.pointer, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller already holds.
  static ComPtr Adopt(Interface* raw) {
    ComPtr result;
    result.pointer = raw;
    return result;
  }

  Interface* Get() const { return pointer; }
  Interface* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }

  // For out-parameters: releases what is held and hands out the slot.
  Interface** Receive() {
    Reset();
    return &pointer;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  // Hands the reference to the caller.
  Interface* Detach() { return std::exchange(pointer, nullptr); }

  void Reset() {
    if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
  }

 private:
  Interface* pointer = nullptr;  // one reference, or null
};

}  // namespace tarvok

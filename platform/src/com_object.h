// The IUnknown half of the platform's COM objects: a reference count that deletes the object
// when it reaches zero (an object starts with one reference, which its creator owns), and for
// single-interface objects QueryInterface for IUnknown and the one interface.
//
// Threading: the count is atomic; any thread may call the IUnknown methods.
#pragma once

#include <atomic>

#include "platform/com.h"

namespace platform::detail {

// AddRef and Release for an object implementing `Interfaces`; it answers QueryInterface itself.
template <typename... Interfaces>
class ComReferenceCount : public Interfaces... {
 public:
  ULONG STDMETHODCALLTYPE AddRef() final { return ++references; }
  ULONG STDMETHODCALLTYPE Release() final {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComReferenceCount() = default;
  virtual ~ComReferenceCount() = default;

 private:
  std::atomic<ULONG> references{1};  // COM reference count
};

// The whole of IUnknown for an object with one interface besides it.
template <typename Interface, const IID& InterfaceId>
class ComObject : public ComReferenceCount<Interface> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) final {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == InterfaceId) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
};

}  // namespace platform::detail

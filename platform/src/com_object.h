// The IUnknown half of the platform's single-interface COM objects: QueryInterface for IUnknown
// and the one interface, and a reference count that deletes the object when it reaches zero. An
// object starts with one reference, which its creator owns.
//
// Threading: the count is atomic; any thread may call the three methods.
#pragma once

#include <atomic>

#include "platform/com.h"

namespace platform::detail {

template <typename Interface, const IID& InterfaceId>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) final {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == InterfaceId) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() final { return ++references; }
  ULONG STDMETHODCALLTYPE Release() final {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references{1};  // COM reference count
};

}  // namespace platform::detail

#include "apo/host/class_factory.h"

#include "apo/host/module_lock.h"

HRESULT ClassFactory::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// Only the module's own reference does not keep the module loaded: the first client reference
// locks it, the last one released unlocks it.
ULONG ClassFactory::AddRef() {
  const LONG count = InterlockedIncrement(&referenceCount);
  if (count == 2) LockModule();
  return static_cast<ULONG>(count);
}

ULONG ClassFactory::Release() {
  const LONG count = InterlockedDecrement(&referenceCount);
  if (count == 1) UnlockModule();
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  return createObject(outer, riid, object);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    LockModule();
  } else {
    UnlockModule();
  }
  return S_OK;
}

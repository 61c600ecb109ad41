// The class factory of one COM class. The module keeps one cached reference to it; while any
// client holds a further reference, the module stays locked.
//
// Threading: any thread; all counts change by interlocked operations.
#pragma once

#include "platform/com.h"

// Creates an object of the class, aggregated when `outer` is given, and asks it for `riid`.
using CreateObjectFunction = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);

class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(CreateObjectFunction create) : createObject(create) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  ~ClassFactory() = default;

  volatile LONG referenceCount = 1;   // starts with the module's cached reference
  CreateObjectFunction createObject;  // makes the class's objects
};

// A tiny in-process server: one class, created through the exported DllGetClassObject.
#include <atomic>

#include "test_module.h"

namespace {

std::atomic<LONG> objectsMade{0};  // objects made since the module was loaded
std::atomic<LONG> liveObjects{0};  // objects not yet released
const char marker = 0;             // its address identifies this module

// Begins with one reference, owned by whoever made it, and deletes itself when the last is
// released. The private destructor rules out a direct delete and objects on the stack.
class Identity final : public test_module::IIdentity {
 public:
  // The atomic increment gives each object its own number even when several threads create them at
  // once.
  Identity() : serial(++objectsMade) { ++liveObjects; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == test_module::kIdentityIid) {
      *object = static_cast<IIdentity*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    // Kept in a local variable, because the members are gone once the object has deleted itself.
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  LONG STDMETHODCALLTYPE SerialNumber() override { return serial; }
  const void* STDMETHODCALLTYPE ModuleMarker() override { return &marker; }

 private:
  ~Identity() { --liveObjects; }

  const LONG serial;                 // which object of the module this is
  std::atomic<ULONG> references{1};  // COM reference count
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      // No AddRef is needed, since the factory's counts are constants and it is never deleted.
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The factory lives as long as the module.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* identity = new Identity();
    const HRESULT hr = identity->QueryInterface(riid, object);
    // Gives up the creator's reference. After a successful query the caller's reference keeps the
    // object alive; after a refused one this call destroys it.
    identity->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid,
                                                                            void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != test_module::kServedClass) return CLASS_E_CLASSNOTAVAILABLE;
  // An interface the factory lacks ends in E_NOINTERFACE here, whereas an unknown class was
  // already refused above.
  return factory.QueryInterface(riid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // The count follows Identity objects only, from constructor to destructor.
  return liveObjects.load() == 0 ? S_OK : S_FALSE;
}

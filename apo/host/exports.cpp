// The module's four exported entry points. No C++ exception leaves them.
#include "apo/host/class_table.h"
#include "apo/host/exception_guard.h"
#include "apo/host/module_lock.h"
#include "apo/host/module_registration.h"

#if defined(_WIN32)
#define MODULE_EXPORT
#else
// Keeps the entry points visible to the loader when the build hides symbols by default.
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" MODULE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  return GuardedCall([&] { return GetModuleClassObject(clsid, riid, object); });
}

// S_FALSE while anything holds a module lock. It needs no guard, since reading the count is one
// interlocked operation that cannot throw.
extern "C" MODULE_EXPORT HRESULT DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

extern "C" MODULE_EXPORT HRESULT DllRegisterServer() { return GuardedCall([] { return RegisterModule(); }); }

extern "C" MODULE_EXPORT HRESULT DllUnregisterServer() { return GuardedCall([] { return UnregisterModule(); }); }

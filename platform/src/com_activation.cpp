// Activation of COM classes: the built-in system components first, then in-process servers named
// by HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32. A server module, once loaded, stays loaded
// for the life of the process, as COM keeps servers until CoFreeUnusedLibraries (which the
// effect's hosts never call).
//
// Threading: every entry point may be called from any thread; the class table and the list of
// loaded modules are guarded by one mutex, which is never held while foreign code runs (a
// module's loading, a factory, DllGetClassObject).
#include <mutex>
#include <string>
#include <vector>

#include "com_builtin_classes.h"
#include "com_guid_text.h"
#include "com_object.h"
#include "platform/audio_engine.h"
#include "platform/com.h"
#include "platform/mmdevice.h"
#include "platform/registry.h"
#include "realtime_watch.h"

namespace {

struct BuiltInClass {
  CLSID clsid;                       // the class served
  platform::BuiltInFactory factory;  // creates its objects
};

struct LoadedModule {
  WideString path;      // as registered under InprocServer32
  HMODULE module;       // one reference, never released
};

class ActivationState {
 public:
  ActivationState()
      : classes{{CLSID_MMDeviceEnumerator, platform::detail::CreateDeviceEnumerator},
                {CLSID_StandardEnhancementsEffect, platform::detail::CreateStandardEffect}} {}

  platform::BuiltInFactory FindBuiltIn(REFCLSID clsid) {
    std::lock_guard<std::mutex> hold(mutex);
    for (const BuiltInClass& entry : classes) {
      if (entry.clsid == clsid) return entry.factory;
    }
    return nullptr;
  }

  // A null factory withdraws the class.
  void SetBuiltIn(REFCLSID clsid, platform::BuiltInFactory factory) {
    std::lock_guard<std::mutex> hold(mutex);
    for (auto it = classes.begin(); it != classes.end(); ++it) {
      if (it->clsid == clsid) {
        if (factory == nullptr) {
          classes.erase(it);
        } else {
          it->factory = factory;
        }
        return;
      }
    }
    if (factory != nullptr) classes.push_back({clsid, factory});
  }

  HMODULE FindModule(const WideString& path) {
    std::lock_guard<std::mutex> hold(mutex);
    for (const LoadedModule& entry : modules) {
      if (entry.path == path) return entry.module;
    }
    return nullptr;
  }

  // Keeps `module` (one reference) unless another thread kept the same path first; returns the
  // module that is kept.
  HMODULE KeepModule(const WideString& path, HMODULE module) {
    HMODULE kept = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (const LoadedModule& entry : modules) {
        if (entry.path == path) kept = entry.module;
      }
      if (kept == nullptr) {
        modules.push_back({path, module});
        return module;
      }
    }
    // Another thread loaded the same path meanwhile: it holds the reference that is kept.
    FreeLibrary(module);
    return kept;
  }

 private:
  std::mutex mutex;                   // guards both lists
  std::vector<BuiltInClass> classes;  // the built-in classes
  std::vector<LoadedModule> modules;  // in-process servers loaded so far
};

// Never destroyed: module destructors at exit may still activate classes.
ActivationState& State() {
  static ActivationState* state = new ActivationState();
  return *state;
}

// Serves a built-in class through IClassFactory, for CoGetClassObject.
class BuiltInClassFactory final : public platform::detail::ComObject<IClassFactory, IID_IClassFactory> {
 public:
  explicit BuiltInClassFactory(platform::BuiltInFactory factory) : factory(factory) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return factory(outer, riid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  ~BuiltInClassFactory() = default;

  platform::BuiltInFactory factory;  // the class's creation function
};

bool ReadInprocServerPath(REFCLSID clsid, WideString* path) {
  const WideString keyPath = WIDE("CLSID\\") + platform::detail::FormatGuid(clsid, platform::detail::HexCase::kUpper) +
                             WIDE("\\InprocServer32");
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  bool found = false;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ)) {
    WideString text(size / sizeof(WCHAR) + 1, WIDE('\0'));
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) ==
        ERROR_SUCCESS) {
      text.resize(bytes / sizeof(WCHAR));
      while (!text.empty() && text.back() == WIDE('\0')) text.pop_back();
      *path = text;
      found = true;
    }
  }
  RegCloseKey(key);
  return found;
}

HRESULT LastErrorAsHresult(LONG fallback) {
  const DWORD error = GetLastError();
  return HRESULT_FROM_WIN32(error != 0 ? static_cast<LONG>(error) : fallback);
}

// The class object of a registered in-process server.
HRESULT ServerClassObject(REFCLSID clsid, REFIID riid, void** object) {
  WideString path;
  if (!ReadInprocServerPath(clsid, &path)) return REGDB_E_CLASSNOTREG;
  ActivationState& state = State();
  HMODULE module = state.FindModule(path);
  if (module == nullptr) {
    SetLastError(0);
    module = LoadLibraryW(path.c_str());
    if (module == nullptr) return LastErrorAsHresult(ERROR_MOD_NOT_FOUND);
    module = state.KeepModule(path, module);
  }
  auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (getClassObject == nullptr) return CO_E_ERRORINDLL;
  const HRESULT hr = getClassObject(clsid, riid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

bool InProcessContext(DWORD context) { return (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) != 0; }

HRESULT GetClassObject(REFCLSID clsid, DWORD context, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!InProcessContext(context)) return REGDB_E_CLASSNOTREG;
  if (platform::BuiltInFactory factory = State().FindBuiltIn(clsid)) {
    auto* classFactory = new BuiltInClassFactory(factory);
    const HRESULT hr = classFactory->QueryInterface(riid, object);
    classFactory->Release();
    return hr;
  }
  return ServerClassObject(clsid, riid, object);
}

}  // namespace

extern "C" HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID riid, void** object) {
  platform::detail::NoteRealtimeViolation("CoGetClassObject");
  return GetClassObject(clsid, context, riid, object);
}

extern "C" HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object) {
  platform::detail::NoteRealtimeViolation("CoCreateInstance");
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!InProcessContext(context)) return REGDB_E_CLASSNOTREG;
  if (platform::BuiltInFactory factory = State().FindBuiltIn(clsid)) {
    const HRESULT hr = factory(outer, riid, object);
    // A built-in class that is switched off leaves the way open to a registered server.
    if (hr != REGDB_E_CLASSNOTREG) return hr;
    *object = nullptr;
  }
  IClassFactory* classFactory = nullptr;
  HRESULT hr = ServerClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&classFactory));
  if (FAILED(hr)) return hr;
  if (classFactory == nullptr) return E_UNEXPECTED;
  hr = classFactory->CreateInstance(outer, riid, object);
  classFactory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

namespace platform {

void RegisterBuiltInClass(const CLSID& clsid, BuiltInFactory factory) { State().SetBuiltIn(clsid, factory); }

}  // namespace platform

#include "audio_engine/effect_module.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <cstdio>
#include <filesystem>

#include "audio_engine/failure.h"
#include "platform/registry.h"

namespace tarvok {

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(result));
  return text;
}

// An export of the module as the function type it has; GetProcAddress knows no types, and the
// cast goes through void(*)() because that is the conversion compilers accept between function types.
template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

ModuleExports LoadModuleExports(const std::string& path) {
  ModuleExports loaded;
  loaded.module = LoadLibraryW(platform::Utf8ToUtf16(path).c_str());
  if (loaded.module == nullptr) {
#ifdef _WIN32
    loaded.loadError = "error " + std::to_string(GetLastError());
#else
    // The dynamic loader's own words: a missing library, a wrong architecture, an undefined symbol.
    const char* reason = dlerror();
    loaded.loadError = reason != nullptr ? reason : "error " + std::to_string(GetLastError());
#endif
    return loaded;
  }
  loaded.getClassObject = Export<HRESULT (*)(REFCLSID, REFIID, void**)>(loaded.module, "DllGetClassObject");
  loaded.canUnloadNow = Export<HRESULT (*)()>(loaded.module, "DllCanUnloadNow");
  loaded.registerServer = Export<HRESULT (*)()>(loaded.module, "DllRegisterServer");
  loaded.unregisterServer = Export<HRESULT (*)()>(loaded.module, "DllUnregisterServer");
  return loaded;
}

EffectModule::EffectModule(const std::string& modulePath) : path(modulePath) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw Failure(path + ": no such module (build it, or name it with --module)");
  // COM registers the module under its full path; make it absolute so that the registration
  // stays valid whatever the working folder.
  path = std::filesystem::absolute(path, error).lexically_normal().string();
  exports = LoadModuleExports(path);
  if (exports.module == nullptr) {
    throw Failure(path + ": cannot load the module: " + exports.loadError);
  }
  if (exports.registerServer == nullptr || exports.unregisterServer == nullptr) {
    throw Failure(path + ": not the effect module (no DllRegisterServer/DllUnregisterServer export)");
  }
}

void EffectModule::Register() const {
  const HRESULT result = exports.registerServer();
  if (FAILED(result)) throw Failure(path + ": DllRegisterServer failed with " + HresultText(result));
}

bool EffectModule::IsTheRegisteredModule() const {
  const std::string registered = RegisteredModulePath();
  std::error_code error;
  return !registered.empty() && std::filesystem::equivalent(registered, path, error);
}

HRESULT EffectModule::GetClassObject(REFIID riid, void** object) const {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (exports.getClassObject == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return exports.getClassObject(kEffectClsid, riid, object);
}

std::string RegisteredModulePath() {
  const WideString path = WideString(WIDE("CLSID\\")) + platform::Utf8ToUtf16(platform::GuidToString(kEffectClsid)) +
                          WIDE("\\InprocServer32");
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::string();
  WCHAR text[1024] = {};
  DWORD type = 0;
  DWORD size = sizeof(text) - sizeof(WCHAR);  // room for a terminator the value may lack
  const LSTATUS status = RegQueryValueExW(key, WIDE(""), nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
  WideString value(text, size / sizeof(WCHAR));
  while (!value.empty() && value.back() == 0) value.pop_back();
  return platform::Utf16ToUtf8(value);
}

void EffectModule::Unregister() const {
  const HRESULT result = exports.unregisterServer();
  if (FAILED(result)) throw Failure(path + ": DllUnregisterServer failed with " + HresultText(result));
}

}  // namespace tarvok

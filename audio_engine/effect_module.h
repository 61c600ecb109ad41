// The effect's module (TARVOKQXAPO.so), loaded by path as COM loads an in-process server, and
// its exports.
#pragma once

#include <string>

#include "platform/com.h"

namespace tarvok {

// The effect's class identifier, {AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}.
inline constexpr CLSID kEffectClsid = {
    0xAA0B903A, 0x42B1, 0x4CD3, {0xBC, 0xCB, 0xA6, 0xC8, 0xE1, 0x52, 0x65, 0xBE}};

// The module's four COM exports; each is null when the module lacks it.
struct ModuleExports {
  HMODULE module = nullptr;                                      // null when it could not be loaded
  HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;  // DllGetClassObject
  HRESULT (*canUnloadNow)() = nullptr;                           // DllCanUnloadNow
  HRESULT (*registerServer)() = nullptr;                         // DllRegisterServer
  HRESULT (*unregisterServer)() = nullptr;                       // DllUnregisterServer
  std::string loadError;                                         // the loader's reason when module is null
};

// Loads the module file `path` (UTF-8) and looks up its exports. The module stays loaded: COM
// keeps in-process servers loaded for the life of the process.
ModuleExports LoadModuleExports(const std::string& path);

class EffectModule {
 public:
  // Loads the module; throws Failure naming the path when it cannot be loaded or lacks the
  // registration exports.
  explicit EffectModule(const std::string& path);
  ~EffectModule() = default;

  EffectModule(const EffectModule&) = delete;
  EffectModule& operator=(const EffectModule&) = delete;

  const std::string& Path() const { return path; }

  // Run the module's exports on the process's registry; throw Failure with the HRESULT.
  void Register() const;
  void Unregister() const;
  // True when the effect's class is registered with this very file.
  bool IsTheRegisteredModule() const;
  // The effect's class factory straight from this module's DllGetClassObject, as COM gets it from
  // the registered module, for a process that uses this file whatever is registered.
  HRESULT GetClassObject(REFIID riid, void** object) const;

 private:
  std::string path;       // the module file
  ModuleExports exports;  // what the loaded module offers
};

// The file the effect's class is registered with (its InprocServer32), empty when it is not.
std::string RegisteredModulePath();

// "0x80070002" for messages.
std::string HresultText(HRESULT result);

}  // namespace tarvok

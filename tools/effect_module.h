// The effect's module (TARVOKQXAPO.so), loaded by path as COM loads an in-process server, and
// its registration exports.
#pragma once

#include <string>

#include "platform/com.h"

namespace tarvok {

// The effect's class identifier, {AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}.
inline constexpr CLSID kEffectClsid = {
    0xAA0B903A, 0x42B1, 0x4CD3, {0xBC, 0xCB, 0xA6, 0xC8, 0xE1, 0x52, 0x65, 0xBE}};

// Where the module is: `override` when it is given (--module), else the TARVOK_MODULE environment
// variable, else the module built beside this tool.
std::string ResolveModulePath(const std::string& override);

class EffectModule {
 public:
  // Loads the module; throws Failure naming the path when it cannot be loaded or lacks the
  // registration exports.
  explicit EffectModule(const std::string& path);
  // The module stays loaded: COM keeps in-process servers loaded for the life of the process.
  ~EffectModule() = default;

  EffectModule(const EffectModule&) = delete;
  EffectModule& operator=(const EffectModule&) = delete;

  const std::string& Path() const { return path; }

  // Run the module's exports on the process's registry; throw Failure with the HRESULT.
  void Register() const;
  void Unregister() const;

 private:
  using RegistrationExport = HRESULT (*)();

  std::string path;                                // the module file
  HMODULE module = nullptr;                        // loaded module
  RegistrationExport registerServer = nullptr;     // DllRegisterServer
  RegistrationExport unregisterServer = nullptr;   // DllUnregisterServer
};

// "0x80070002" for messages.
std::string HresultText(HRESULT result);

}  // namespace tarvok

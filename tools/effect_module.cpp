/*
 * Finds the effect's shared library, loads it and calls its registration exports. A path is
 * resolved first, then the constructor loads it and looks up both exports, so a constructed object
 * can register and unregister without further checks. Failures at each stage become exceptions
 * that say what went wrong.
 */
#include "tools/effect_module.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tools/tool_error.h"

#ifndef TARVOK_DEFAULT_MODULE_PATH
#define TARVOK_DEFAULT_MODULE_PATH ""
#endif

namespace tarvok {

std::string ResolveModulePath(const std::string& override) {
  if (!override.empty()) return override;
  // A variable that is set but empty counts as unset and falls through to the built-in path.
  if (const char* fromEnvironment = std::getenv("TARVOK_MODULE"); fromEnvironment != nullptr && *fromEnvironment) {
    return fromEnvironment;
  }
  const std::string built = TARVOK_DEFAULT_MODULE_PATH;
  if (built.empty()) {
    throw Failure("this tarvok was built without the effect module: name one with --module or TARVOK_MODULE");
  }
  return built;
}

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(result));
  return text;
}

EffectModule::EffectModule(const std::string& modulePath) : path(modulePath) {
  std::error_code error;
  // With the error code overload, a path that cannot be queried also gives false and ends in this
  // message.
  if (!std::filesystem::exists(path, error)) throw Failure(path + ": no such module (build it, or name it with --module)");
  // COM registers the module under its full path; make it absolute so that the registration
  // stays valid whatever the working folder.
  path = std::filesystem::absolute(path, error).lexically_normal().string();
  module = LoadLibraryW(platform::Utf8ToUtf16(path).c_str());
  if (module == nullptr) throw Failure(path + ": cannot load the module (error " + std::to_string(GetLastError()) + ")");
  registerServer = reinterpret_cast<RegistrationExport>(GetProcAddress(module, "DllRegisterServer"));
  unregisterServer = reinterpret_cast<RegistrationExport>(GetProcAddress(module, "DllUnregisterServer"));
  // Both exports are required up front, so neither pointer can be null in the methods below.
  if (registerServer == nullptr || unregisterServer == nullptr) {
    throw Failure(path + ": not the effect module (no DllRegisterServer/DllUnregisterServer export)");
  }
}

void EffectModule::Register() const {
  const HRESULT result = registerServer();
  // FAILED is true only for negative results, so success codes other than S_OK pass.
  if (FAILED(result)) throw Failure(path + ": DllRegisterServer failed with " + HresultText(result));
}

void EffectModule::Unregister() const {
  const HRESULT result = unregisterServer();
  if (FAILED(result)) throw Failure(path + ": DllUnregisterServer failed with " + HresultText(result));
}

}  // namespace tarvok

/*
 * Picks the effect module's path from the first source that gives one. It does not look whether a
 * file is there, so a wrong path shows only when the module is loaded.
 */
#include "tools/machine/module_path.h"

#include <cstdlib>

#include "tools/base/tool_error.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>

#include "platform/com.h"
#endif

#ifndef TARVOK_DEFAULT_MODULE_PATH
#define TARVOK_DEFAULT_MODULE_PATH ""
#endif

namespace tarvok {

std::string ResolveModulePath(const std::string& override) {
  if (!override.empty()) return override;
  // A variable that is set but empty counts as not set.
  if (const char* fromEnvironment = std::getenv("TARVOK_MODULE"); fromEnvironment != nullptr && *fromEnvironment) {
    return fromEnvironment;
  }
#if defined(_WIN32)
  // Installed side by side: the module beside this program.
  WCHAR self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  // GetModuleFileNameW returns 0 on failure and the buffer's size when the path was cut short;
  // either way the path fixed at build time is tried instead.
  if (length > 0 && length < MAX_PATH) {
    const std::filesystem::path folder = std::filesystem::path(std::wstring(self, length)).parent_path();
    const std::filesystem::path module = folder / L"TARVOKQXAPO.dll";
    return platform::Utf16ToUtf8(module.wstring());
  }
#endif
  const std::string built = TARVOK_DEFAULT_MODULE_PATH;
  if (built.empty()) {
    throw Failure("this tarvok was built without the effect module: name one with --module or TARVOK_MODULE");
  }
  return built;
}

}  // namespace tarvok

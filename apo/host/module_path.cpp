#include "apo/host/module_path.h"

#include <vector>

#include "platform/win32.h"

namespace {
// Any object inside the module identifies it.
const char moduleAnchor = 0;
constexpr DWORD kMaxPathLength = 32768;  // the system's longest path
}  // namespace

WideString ModuleFilePath() {
  HMODULE module = platform::ModuleFromAddress(&moduleAnchor);
  if (module == nullptr) return {};
  // A path that does not fit comes back cut to the buffer: grow until it fits.
  for (DWORD size = 260; size <= kMaxPathLength; size *= 2) {
    std::vector<WCHAR> buffer(size);
    const DWORD length = GetModuleFileNameW(module, buffer.data(), size);
    if (length == 0) return {};
    if (length < size) return WideString(reinterpret_cast<const WCHAR*>(buffer.data()), length);
  }
  return {};
}

// Whether a test runs under Wine. Wine's registry differs from Windows' in a few ways (listed in
// docs/windows.md); the checks of those are left out under Wine and kept on Windows and on the
// stand-in platform.
#pragma once

#include "platform/win32.h"

inline bool UnderWine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

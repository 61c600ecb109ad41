// The module that contains an address, as the loader knows it.
#include "platform/win32.h"

namespace platform {

HMODULE ModuleFromAddress(const void* address) {
  HMODULE module = nullptr;
  // The module's reference count stays as it is: the caller lives inside the module.
  const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (GetModuleHandleExW(flags, static_cast<LPCWSTR>(address), &module) == FALSE) return nullptr;
  return module;
}

}  // namespace platform

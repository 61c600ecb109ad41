// Module loading through the dynamic linker. An HMODULE is the dynamic linker's handle, which
// in glibc is the object's link map: dladdr1 and dlinfo give that same value for an address or
// a handle, so a module found by address compares equal to the one LoadLibraryW returned.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "platform/win32.h"
#include "realtime_watch.h"
#include "utf_conversion.h"

namespace {

// The file path of a loaded object as the dynamic linker knows it; the main program's own
// link map has no name, so it comes from /proc.
std::string PathOf(HMODULE module) {
  void* handle = module;
  if (handle == nullptr) handle = dlopen(nullptr, RTLD_NOW);
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
  if (map->l_name != nullptr && map->l_name[0] != '\0') return map->l_name;
  if (map->l_prev != nullptr) return {};  // a nameless object other than the main program
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

}  // namespace

extern "C" HMODULE LoadLibraryW(LPCWSTR path) {
  platform::detail::NoteRealtimeViolation("LoadLibraryW");
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto narrow = platform::detail::EncodeUtf8(WideStringView(path, platform::detail::WideLength(path)));
  if (!narrow || narrow->empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* handle = dlopen(narrow->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return static_cast<HMODULE>(handle);
}

extern "C" void* GetProcAddress(HMODULE module, const char* name) {
  platform::detail::NoteRealtimeViolation("GetProcAddress");
  if (module == nullptr || name == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = dlsym(module, name);
  if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return symbol;
}

extern "C" BOOL FreeLibrary(HMODULE module) {
  platform::detail::NoteRealtimeViolation("FreeLibrary");
  if (module == nullptr || dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  platform::detail::NoteRealtimeViolation("GetModuleFileNameW");
  const std::string path = PathOf(module);
  auto wide = platform::detail::DecodeUtf8(path);
  if (path.empty() || !wide) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide->size() >= size) {
    // As the system does: cut to size - 1 characters, terminate, return the buffer size.
    std::copy_n(wide->data(), size - 1, buffer);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(wide->begin(), wide->end(), buffer);
  buffer[wide->size()] = 0;
  return static_cast<DWORD>(wide->size());
}

namespace platform {

HMODULE ModuleFromAddress(const void* address) {
  Dl_info info;
  link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || map == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(map);
}

}  // namespace platform

// Type-library registration on Windows: the library is the module's own TYPELIB resource, and the
// system writes and removes its entries.
#include "platform/com.h"

#include <oleauto.h>

namespace platform {

HRESULT RegisterTypeLibrary(const TypeLibraryDescription& library) {
  ITypeLib* typeLibrary = nullptr;
  HRESULT hr = LoadTypeLibEx(library.path.c_str(), REGKIND_NONE, &typeLibrary);
  if (FAILED(hr)) return hr;
  // RegisterTypeLib takes writable strings though it does not change them.
  WideString path = library.path;
  WideString helpDirectory = library.helpDirectory;
  hr = RegisterTypeLib(typeLibrary, path.data(), helpDirectory.empty() ? nullptr : helpDirectory.data());
  typeLibrary->Release();
  return hr;
}

HRESULT UnregisterTypeLibrary(const TypeLibraryDescription& library) {
  return UnRegisterTypeLib(library.libid, library.majorVersion, library.minorVersion, LOCALE_NEUTRAL, SYS_WIN64);
}

}  // namespace platform

// The registry entries of a type library: what registering a module's type library writes under
// HKEY_CLASSES_ROOT, and what unregistering it removes.
#include <cstdio>
#include <string>

#include "com_guid_text.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

// The universal marshaler, which serves every interface a type library describes.
constexpr const WCHAR* kProxyStubClsid = WIDE("{00020424-0000-0000-C000-000000000046}");

// Both registration and removal build their key paths from this one upper-case spelling, which is
// also the libid text stored under each interface.
WideString GuidText(const GUID& guid) {
  return platform::detail::FormatGuid(guid, platform::detail::HexCase::kUpper);
}

// "major.minor" in hexadecimal, as type-library version keys are spelled.
WideString VersionText(const platform::TypeLibraryDescription& library) {
  // Version 1.10 becomes "1.a". Both public functions must build the key from this text, or
  // removal would look for a key that registration never wrote.
  char text[16];
  std::snprintf(text, sizeof(text), "%x.%x", static_cast<unsigned>(library.majorVersion),
                static_cast<unsigned>(library.minorVersion));
  return platform::Utf8ToUtf16(text);
}

// A null valueName sets the key's default value. Creating a key also creates its missing parents,
// so a caller can write to "\0\win64" without making "\0" first. A key that already exists is
// opened and its value overwritten, so registering twice is harmless.
bool WriteString(const WideString& keyPath, const WCHAR* valueName, const WideString& text) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and counts the terminator, as REG_SZ data should: three characters of two
  // bytes give 8.
  const LSTATUS status = RegSetValueExW(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
  // The key is closed before the status is looked at, so a failed write leaves no open handle.
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// Any failure to open counts as absent, denied access included.
bool KeyExists(const WideString& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The default value of a key, or empty.
WideString ReadDefault(const WideString& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  WideString text;
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and only learns the type and the size in bytes; a value that
  // is not REG_SZ reads as empty.
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ) {
    // One spare character is allocated, and the result is cut at the first terminator, because the
    // registry may hold a string with or without one. "ab" stored with its terminator is 6 bytes:
    // the buffer gets 4 characters, shrinks to 3, then to 2.
    text.assign(size / sizeof(WCHAR) + 1, WIDE('\0'));
    DWORD bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) ==
        ERROR_SUCCESS) {
      text.resize(bytes / sizeof(WCHAR));
      const std::size_t end = text.find(WIDE('\0'));
      if (end != WideString::npos) text.resize(end);
    } else {
      text.clear();
    }
  }
  RegCloseKey(key);
  return text;
}

// Asks for the first subkey and the first value. Only ERROR_NO_MORE_ITEMS counts as empty, so a
// key that cannot be opened or enumerated is reported as not empty and its caller keeps it.
bool IsEmptyKey(const WideString& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  WCHAR name[256];
  DWORD length = 256;
  const bool noKeys =
      RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
  // The length is both input and output, so the capacity must be restored after the first
  // enumeration.
  length = 256;
  const bool noValues =
      RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
  RegCloseKey(key);
  return noKeys && noValues;
}

// Ignores case, so a libid stored in lower-case hexadecimal still matches the text from GuidText.
bool SameText(const WideString& a, const WideString& b) { return StrCmpIW(a.c_str(), b.c_str()) == 0; }

}  // namespace

namespace platform {

// Writes the version's entries first, then those of each interface, and stops at the first
// failure. Entries written before a failure stay in the registry.
HRESULT RegisterTypeLibrary(const TypeLibraryDescription& library) {
  if (library.interfaceCount != 0 && library.interfaces == nullptr) return E_INVALIDARG;
  const WideString libid = GuidText(library.libid);
  const WideString version = VersionText(library);
  const WideString versionKey = WIDE("TypeLib\\") + libid + WIDE("\\") + version;
  bool ok = WriteString(versionKey, nullptr, library.name) &&
            WriteString(versionKey + WIDE("\\0\\win64"), nullptr, library.path) &&
            WriteString(versionKey + WIDE("\\FLAGS"), nullptr, WIDE("0")) &&
            WriteString(versionKey + WIDE("\\HELPDIR"), nullptr, library.helpDirectory);
  for (std::size_t i = 0; ok && i < library.interfaceCount; ++i) {
    const TypeLibraryInterface& entry = library.interfaces[i];
    const WideString interfaceKey = WIDE("Interface\\") + GuidText(entry.iid);
    // The default value of the interface's TypeLib key names the owning library;
    // UnregisterTypeLibrary compares it before it removes the interface.
    ok = WriteString(interfaceKey, nullptr, entry.name) &&
         WriteString(interfaceKey + WIDE("\\ProxyStubClsid32"), nullptr, kProxyStubClsid) &&
         WriteString(interfaceKey + WIDE("\\TypeLib"), nullptr, libid) &&
         WriteString(interfaceKey + WIDE("\\TypeLib"), WIDE("Version"), version);
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnregisterTypeLibrary(const TypeLibraryDescription& library) {
  if (library.interfaceCount != 0 && library.interfaces == nullptr) return E_INVALIDARG;
  const WideString libid = GuidText(library.libid);
  const WideString libraryKey = WIDE("TypeLib\\") + libid;
  const WideString versionKey = libraryKey + WIDE("\\") + VersionText(library);
  // A version that is not registered is an error, and it returns before any interface entry is
  // touched.
  if (!KeyExists(versionKey)) return TYPE_E_REGISTRYACCESS;
  bool ok = true;
  for (std::size_t i = 0; i < library.interfaceCount; ++i) {
    const WideString interfaceKey = WIDE("Interface\\") + GuidText(library.interfaces[i].iid);
    // An interface that another library has registered since is that library's to remove.
    if (!SameText(ReadDefault(interfaceKey + WIDE("\\TypeLib")), libid)) continue;
    // The deletion stands to the left of "&& ok" so that it runs even after an earlier one failed;
    // the failure is still reported at the end.
    ok = RegDeleteTreeW(HKEY_CLASSES_ROOT, interfaceKey.c_str()) == ERROR_SUCCESS && ok;
  }
  ok = RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str()) == ERROR_SUCCESS && ok;
  // Other versions of the library keep its key.
  if (IsEmptyKey(libraryKey)) ok = RegDeleteKeyW(HKEY_CLASSES_ROOT, libraryKey.c_str()) == ERROR_SUCCESS && ok;
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

}  // namespace platform

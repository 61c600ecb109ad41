/*
 * Creates and deletes the registry entries of the audio engine's processing objects. RegisterApo
 * opens the list key, replaces the entry named by the record's class identifier and lets
 * WriteValues fill it: texts first, then numbers, then one value per interface. One status runs
 * through those steps, so the first failure skips the remaining writes and becomes the returned
 * HRESULT. UnregisterApo builds the same key name and deletes the entry.
 */
#include "apo/host/apo_registration.h"

#include <cstdio>

namespace {

constexpr int kGuidTextLength = 39;           // braced GUID with terminator
constexpr DWORD kMaxRegistryTextBytes = 512;  // the text fields' limit, terminator included

// The braced class identifier as the entry's key name.
void FormatClsid(REFCLSID clsid, WCHAR (&text)[kGuidTextLength]) { StringFromGUID2(clsid, text, kGuidTextLength); }

// The scan stops at `capacity`, so a field with no terminator is not read past its end. The byte
// count includes the terminator: "abc" gives (3 + 1) * 2 = 8 bytes, and the longest text a
// 256-character field can pass, 255 characters, gives exactly 512.
LSTATUS WriteText(HKEY key, const WCHAR* name, const WCHAR* text, std::size_t capacity, bool* tooLong) {
  std::size_t length = 0;
  while (length < capacity && text[length] != 0) ++length;
  const DWORD bytes = static_cast<DWORD>((length + 1) * sizeof(WCHAR));
  // A field without a terminator is longer than the field itself.
  if (length == capacity || bytes > kMaxRegistryTextBytes) {
    *tooLong = true;
    return ERROR_INVALID_PARAMETER;
  }
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

LSTATUS WriteNumber(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

HRESULT WriteValues(HKEY key, const APO_REG_PROPERTIES& properties) {
  bool tooLong = false;
  LSTATUS status = WriteText(key, WIDE("FriendlyName"), properties.szFriendlyName, 256, &tooLong);
  if (status == ERROR_SUCCESS) status = WriteText(key, WIDE("Copyright"), properties.szCopyrightInfo, 256, &tooLong);
  // An overlong text ends the work before any number is written; a registry error stays in
  // `status` and falls through to the conversion at the end.
  if (tooLong) return E_INVALIDARG;
  const struct {
    const WCHAR* name;
    DWORD value;
  } numbers[] = {
      {WIDE("MajorVersion"), properties.u32MajorVersion},
      {WIDE("MinorVersion"), properties.u32MinorVersion},
      {WIDE("Flags"), static_cast<DWORD>(properties.Flags)},
      {WIDE("MinInputConnections"), properties.u32MinInputConnections},
      {WIDE("MaxInputConnections"), properties.u32MaxInputConnections},
      {WIDE("MinOutputConnections"), properties.u32MinOutputConnections},
      {WIDE("MaxOutputConnections"), properties.u32MaxOutputConnections},
      {WIDE("MaxInstances"), properties.u32MaxInstances},
      {WIDE("NumAPOInterfaces"), properties.u32NumAPOInterfaces},
  };
  for (const auto& number : numbers) {
    if (status != ERROR_SUCCESS) break;
    status = WriteNumber(key, number.name, number.value);
  }
  // The interface list runs past the record's declared one-element array when it is longer.
  const IID* interfaces = properties.iidAPOInterfaceList;
  // Precondition: the record really holds u32NumAPOInterfaces identifiers in a row, since the loop
  // relies on that count alone. Two interfaces give the values APOInterface0 and APOInterface1.
  for (UINT32 i = 0; i < properties.u32NumAPOInterfaces && status == ERROR_SUCCESS; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "APOInterface%u", static_cast<unsigned>(i));
    // Twelve letters, at most ten digits and the terminator fit in 32 characters. The zero fill
    // terminates the wide copy, because the loop stops before the terminator.
    WCHAR wideName[32] = {};
    for (std::size_t c = 0; name[c] != 0; ++c) wideName[c] = static_cast<WCHAR>(name[c]);
    WCHAR iidText[kGuidTextLength];
    FormatClsid(interfaces[i], iidText);
    status = RegSetValueExW(key, wideName, 0, REG_SZ, reinterpret_cast<const BYTE*>(iidText),
                            static_cast<DWORD>(sizeof(iidText)));
  }
  return HRESULT_FROM_WIN32(status);
}

}  // namespace

HRESULT RegisterApo(const APO_REG_PROPERTIES* properties) {
  if (properties == nullptr) return E_POINTER;
  HKEY list = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, kApoListPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, &list, nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  WCHAR name[kGuidTextLength];
  FormatClsid(properties->clsid, name);
  RegDeleteKeyW(list, name);  // a stale entry goes; one with subkeys stays and is overwritten
  HKEY entry = nullptr;
  status = RegCreateKeyExW(list, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &entry, nullptr);
  // A zero status converts to S_OK; a failed creation skips the writes, but the list key is still
  // closed below.
  HRESULT hr = HRESULT_FROM_WIN32(status);
  if (status == ERROR_SUCCESS) {
    hr = WriteValues(entry, *properties);
    RegCloseKey(entry);
  }
  RegCloseKey(list);
  return hr;
}

HRESULT UnregisterApo(REFCLSID clsid) {
  HKEY list = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, kApoListPath, 0, KEY_WRITE, &list);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  WCHAR name[kGuidTextLength];
  FormatClsid(clsid, name);
  // RegDeleteKeyW refuses a key that has subkeys, so such an entry stays and the error is
  // returned.
  status = RegDeleteKeyW(list, name);
  RegCloseKey(list);
  return HRESULT_FROM_WIN32(status);
}

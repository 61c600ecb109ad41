// COM as the effect uses it: GUIDs, IUnknown and class factories, activation of in-process
// servers through HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, task memory, PROPVARIANT and
// property stores, and type-library registration entries.
#pragma once

#include "platform/registry.h"
#include "platform/win32.h"

#if defined(_WIN32)
#include <objbase.h>
#include <propsys.h>
#include <shlwapi.h>
#else

#include <cstring>

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }
inline bool operator!=(REFGUID a, REFGUID b) { return !IsEqualGUID(a, b); }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

extern "C" const IID IID_IUnknown;       // {00000000-0000-0000-C000-000000000046}
extern "C" const IID IID_IClassFactory;  // {00000001-0000-0000-C000-000000000046}

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_ALL = 0x17;

using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, void**);
using LPFNCANUNLOADNOW = HRESULT (*)();

extern "C" {
// Built-in classes first (the device enumerator, the standard enhancements effect), then the
// module named by the default value of HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32: it is
// loaded (and kept loaded) and asked through DllGetClassObject. An unregistered class gives
// REGDB_E_CLASSNOTREG.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** object);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID riid, void** object);
void* CoTaskMemAlloc(SIZE_T size);
void CoTaskMemFree(void* block);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case; returns the characters written with the
// terminator (39), 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// Parses a braced GUID string; CO_E_CLASSSTRING-like failure is E_INVALIDARG here.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
// Case-insensitive comparison of two wide strings (ASCII letters folded), <0, 0 or >0.
int StrCmpIW(LPCWSTR a, LPCWSTR b);
}

// ---- Property values -------------------------------------------------------------------------

using VARTYPE = USHORT;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_UI4 = 19;
constexpr VARTYPE VT_LPWSTR = 31;
constexpr VARTYPE VT_BLOB = 65;
constexpr VARTYPE VT_VECTOR = 0x1000;

struct CAUB {
  ULONG cElems;
  UCHAR* pElems;
};

struct BLOB {
  ULONG cbSize;
  BYTE* pBlobData;
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    UCHAR bVal;
    ULONG ulVal;
    ULONGLONG uhVal;
    LPWSTR pwszVal;
    CAUB caub;
    BLOB blob;
  };
};
using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* value) { std::memset(value, 0, sizeof(PROPVARIANT)); }

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

extern "C" {
// Frees what the variant owns (strings and vectors, with CoTaskMemFree) and empties it.
HRESULT PropVariantClear(PROPVARIANT* value);
}

constexpr DWORD STGM_READ = 0x0;
constexpr DWORD STGM_WRITE = 0x1;
constexpr DWORD STGM_READWRITE = 0x2;

struct IPropertyStore : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;

 protected:
  ~IPropertyStore() = default;
};

extern "C" const IID IID_IPropertyStore;  // {886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}

#endif  // !_WIN32

#include <string>

namespace platform {

// A property store over a registry key, as the device service keeps endpoint properties: each
// property is the value named "{fmtid},pid" (GUID in lower case). VT_UI4 <-> REG_DWORD,
// VT_LPWSTR <-> REG_SZ, VT_VECTOR|VT_UI1 <-> REG_BINARY; other registry types read as VT_EMPTY.
// A missing property is S_OK with VT_EMPTY. STGM_READ stores refuse SetValue (STG_E_ACCESSDENIED
// is E_ACCESSDENIED here). The key path is under `root`; the key need not exist for reading.
HRESULT CreateRegistryPropertyStore(HKEY root, const WideString& keyPath, DWORD mode,
                                    IPropertyStore** store);

// The registry value name of a property key: "{fmtid},pid" with the GUID in lower case.
WideString PropertyKeyValueName(const PROPERTYKEY& key);

// UTF-8 <-> UTF-16 for the layer's users (file paths, messages).
WideString Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const WideString& text);
std::string GuidToString(const GUID& guid);  // braced, upper case

// Classes that CoCreateInstance serves without a registry entry (system components). A later
// registration of the same class replaces the factory; a null factory withdraws the class. A
// factory that answers REGDB_E_CLASSNOTREG lets activation go on to the registry.
#if !defined(_WIN32)
using BuiltInFactory = HRESULT (*)(IUnknown* outer, REFIID riid, void** object);
void RegisterBuiltInClass(const CLSID& clsid, BuiltInFactory factory);
#endif

// ---- Type libraries ------------------------------------------------------------------------
// On Windows the library is loaded from the module's TYPELIB resource and registered by the
// system. The stand-in writes the entries that registration makes: HKEY_CLASSES_ROOT\TypeLib\{libid}
// \major.minor (default: name), its "0\win64" (path), "FLAGS" and "HELPDIR" subkeys, and
// HKEY_CLASSES_ROOT\Interface\{iid} for each interface it describes (default: name, with
// "TypeLib" and "ProxyStubClsid32" subkeys).
struct TypeLibraryInterface {
  IID iid;
  WideString name;
};
struct TypeLibraryDescription {
  GUID libid;
  WORD majorVersion = 1;
  WORD minorVersion = 0;
  WideString name;
  WideString path;  // the module that carries it
  WideString helpDirectory;
  const TypeLibraryInterface* interfaces = nullptr;
  std::size_t interfaceCount = 0;
};
HRESULT RegisterTypeLibrary(const TypeLibraryDescription& library);
// Removes what RegisterTypeLibrary wrote; TYPE_E_REGISTRYACCESS when the library is not registered.
HRESULT UnregisterTypeLibrary(const TypeLibraryDescription& library);

}  // namespace platform

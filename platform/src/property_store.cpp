// A property store over a registry key, the way the device service keeps endpoint and effect
// properties: one registry value per property, named "{fmtid},pid".
//
// Threading: the store keeps no state besides its reference count and where its key lies; every
// call opens the key afresh, so one store may be used from several threads at once and sees
// keys and values that appear after it was created.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "com_guid_text.h"
#include "com_object.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

constexpr DWORD kMaxValueName = 16384;  // the registry's limit, with the terminator

// The key of a canonical value name; other names (any other spelling included) are no property.
bool ParsePropertyKeyName(WideStringView name, PROPERTYKEY* key) {
  if (name.size() < 40 || name[38] != WIDE(',')) return false;
  PROPERTYKEY parsed{};
  if (!platform::detail::ParseGuid(name.substr(0, 38), &parsed.fmtid)) return false;
  unsigned long long pid = 0;
  for (std::size_t i = 39; i < name.size(); ++i) {
    if (name[i] < WIDE('0') || name[i] > WIDE('9')) return false;
    pid = pid * 10 + static_cast<unsigned>(name[i] - WIDE('0'));
    if (pid > 0xFFFFFFFFull) return false;
  }
  parsed.pid = static_cast<DWORD>(pid);
  // Only the form PropertyKeyValueName gives ("{...},4", not "{...},04") names the property.
  const WideString canonical = platform::PropertyKeyValueName(parsed);
  if (canonical.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (platform::detail::FoldAscii(canonical[i]) != platform::detail::FoldAscii(name[i])) return false;
  }
  *key = parsed;
  return true;
}

bool IsMissing(LSTATUS status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND; }

// Reads one value whole, even when it grows between the size query and the read.
LSTATUS ReadValue(HKEY key, const WideString& name, DWORD* type, std::vector<BYTE>* data) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
    if (status != ERROR_SUCCESS) return status;
    data->resize(size);
    if (size == 0) return ERROR_SUCCESS;
    DWORD read = size;
    status = RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &read);
    if (status == ERROR_SUCCESS) {
      data->resize(read);
      return ERROR_SUCCESS;
    }
    if (status != ERROR_MORE_DATA) return status;
  }
  return ERROR_MORE_DATA;
}

HRESULT ToVariant(DWORD type, const std::vector<BYTE>& data, PROPVARIANT* value) {
  switch (type) {
    case REG_DWORD:
      if (data.size() != sizeof(ULONG)) return S_OK;  // malformed: no property
      value->vt = VT_UI4;
      std::memcpy(&value->ulVal, data.data(), sizeof(ULONG));
      return S_OK;
    case REG_SZ: {
      std::size_t length = data.size() / sizeof(WCHAR);
      WideString text(length, WIDE('\0'));
      if (length != 0) std::memcpy(text.data(), data.data(), length * sizeof(WCHAR));
      const std::size_t end = text.find(WIDE('\0'));
      if (end != WideString::npos) text.resize(end);
      auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
      if (copy == nullptr) return E_OUTOFMEMORY;
      std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
      value->vt = VT_LPWSTR;
      value->pwszVal = copy;
      return S_OK;
    }
    case REG_BINARY: {
      UCHAR* elements = nullptr;
      if (!data.empty()) {
        elements = static_cast<UCHAR*>(CoTaskMemAlloc(data.size()));
        if (elements == nullptr) return E_OUTOFMEMORY;
        std::memcpy(elements, data.data(), data.size());
      }
      value->vt = VT_VECTOR | VT_UI1;
      value->caub.cElems = static_cast<ULONG>(data.size());
      value->caub.pElems = elements;
      return S_OK;
    }
    default:
      return S_OK;  // a registry type without a property form reads as VT_EMPTY
  }
}

class RegistryPropertyStore final : public platform::detail::ComObject<IPropertyStore, IID_IPropertyStore> {
 public:
  RegistryPropertyStore(HKEY root, WideString keyPath, DWORD mode)
      : root(root), keyPath(std::move(keyPath)), writable(mode != STGM_READ) {}

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    std::vector<PROPERTYKEY> keys;
    const HRESULT hr = ListKeys(&keys);
    if (SUCCEEDED(hr)) *count = static_cast<DWORD>(keys.size());
    return hr;
  }

  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (key == nullptr) return E_POINTER;
    *key = PROPERTYKEY{};
    std::vector<PROPERTYKEY> keys;
    const HRESULT hr = ListKeys(&keys);
    if (FAILED(hr)) return hr;
    if (index >= keys.size()) return E_INVALIDARG;
    *key = keys[index];
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    PropVariantInit(value);
    HKEY handle = nullptr;
    const LSTATUS opened = RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ, &handle);
    if (IsMissing(opened)) return S_OK;
    if (opened != ERROR_SUCCESS) return HRESULT_FROM_WIN32(opened);
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    const LSTATUS read = ReadValue(handle, platform::PropertyKeyValueName(key), &type, &data);
    RegCloseKey(handle);
    if (IsMissing(read)) return S_OK;
    if (read != ERROR_SUCCESS) return HRESULT_FROM_WIN32(read);
    return ToVariant(type, data, value);
  }

  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    if (!writable) return E_ACCESSDENIED;
    const WideString name = platform::PropertyKeyValueName(key);
    DWORD type = REG_NONE;
    const BYTE* data = nullptr;
    DWORD size = 0;
    switch (value.vt) {
      case VT_EMPTY:
        break;  // removes the property
      case VT_UI4:
        type = REG_DWORD;
        data = reinterpret_cast<const BYTE*>(&value.ulVal);
        size = sizeof(ULONG);
        break;
      case VT_LPWSTR: {
        if (value.pwszVal == nullptr) return E_INVALIDARG;
        std::size_t length = 0;
        while (value.pwszVal[length] != 0) ++length;
        type = REG_SZ;
        data = reinterpret_cast<const BYTE*>(value.pwszVal);
        size = static_cast<DWORD>((length + 1) * sizeof(WCHAR));
        break;
      }
      case VT_VECTOR | VT_UI1:
        if (value.caub.cElems != 0 && value.caub.pElems == nullptr) return E_INVALIDARG;
        type = REG_BINARY;
        data = value.caub.pElems;
        size = value.caub.cElems;
        break;
      default:
        return E_INVALIDARG;  // no registry form
    }
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                     nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
    if (value.vt == VT_EMPTY) {
      status = RegDeleteValueW(handle, name.c_str());
      if (IsMissing(status)) status = ERROR_SUCCESS;
    } else {
      status = RegSetValueExW(handle, name.c_str(), 0, type, data, size);
    }
    RegCloseKey(handle);
    return HRESULT_FROM_WIN32(status);
  }

  // Values are written through at SetValue; nothing is pending.
  HRESULT STDMETHODCALLTYPE Commit() override { return writable ? S_OK : E_ACCESSDENIED; }

 private:
  ~RegistryPropertyStore() = default;

  // The keys of the values that name properties, in the registry's value order.
  HRESULT ListKeys(std::vector<PROPERTYKEY>* keys) {
    HKEY handle = nullptr;
    const LSTATUS opened = RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_READ, &handle);
    if (IsMissing(opened)) return S_OK;
    if (opened != ERROR_SUCCESS) return HRESULT_FROM_WIN32(opened);
    std::vector<WCHAR> name(kMaxValueName);
    LSTATUS status = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index) {
      DWORD length = kMaxValueName;
      status = RegEnumValueW(handle, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) break;
      WideStringView text(name.data(), length < kMaxValueName ? length : kMaxValueName);
      text = text.substr(0, text.find(WIDE('\0')));
      PROPERTYKEY key;
      if (ParsePropertyKeyName(text, &key)) keys->push_back(key);
    }
    RegCloseKey(handle);
    return status == ERROR_NO_MORE_ITEMS ? S_OK : HRESULT_FROM_WIN32(status);
  }

  HKEY root;                          // the root the key lies under
  const WideString keyPath;           // the key that holds the properties
  const bool writable;                // opened for writing (STGM_WRITE or STGM_READWRITE)
};

}  // namespace

namespace platform {

WideString PropertyKeyValueName(const PROPERTYKEY& key) {
  WideString name = detail::FormatGuid(key.fmtid, detail::HexCase::kLower);
  name += WIDE(',');
  const std::string pid = std::to_string(key.pid);
  name.append(pid.begin(), pid.end());
  return name;
}

HRESULT CreateRegistryPropertyStore(HKEY root, const WideString& keyPath, DWORD mode, IPropertyStore** store) {
  if (store == nullptr) return E_POINTER;
  *store = nullptr;
  const DWORD access = mode & 0x3;  // the access bits; sharing and creation flags do not apply
  if (access != STGM_READ && access != STGM_WRITE && access != STGM_READWRITE) return E_INVALIDARG;
  *store = new RegistryPropertyStore(root, keyPath, access);
  return S_OK;
}

}  // namespace platform

// Small registry and string helpers shared by the COM, property store and device suites.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"

namespace com_test {

inline std::string Narrow(const WideString& text) { return platform::Utf16ToUtf8(text); }

inline bool KeyExists(HKEY root, const WideString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Writes one value, creating the key; false on any failure.
inline bool WriteValue(HKEY root, const WideString& path, const WCHAR* name, DWORD type, const void* data,
                       DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LSTATUS status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

inline bool WriteString(HKEY root, const WideString& path, const WCHAR* name, const WideString& text) {
  return WriteValue(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

inline bool WriteDword(HKEY root, const WideString& path, const WCHAR* name, DWORD value) {
  return WriteValue(root, path, name, REG_DWORD, &value, sizeof(value));
}

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// A value as the registry holds it, or nothing when the key or the value is missing.
inline std::optional<RawValue> ReadValue(HKEY root, const WideString& path, const WCHAR* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  RawValue value;
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    value.data.resize(size);
    status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// A REG_SZ value without its terminator, or nothing.
inline std::optional<WideString> ReadString(HKEY root, const WideString& path, const WCHAR* name) {
  const std::optional<RawValue> value = ReadValue(root, path, name);
  if (!value || value->type != REG_SZ) return std::nullopt;
  WideString text(value->data.size() / 2, WIDE('\0'));
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<WCHAR>(value->data[2 * i] | value->data[2 * i + 1] << 8);
  }
  while (!text.empty() && text.back() == WIDE('\0')) text.pop_back();
  return text;
}

// Releases a COM pointer at the end of a scope.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* pointer) : pointer(pointer) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : pointer(other.pointer) { other.pointer = nullptr; }
  ~Ref() { Reset(); }
  void Reset() {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
  }
  T* get() const { return pointer; }
  T* operator->() const { return pointer; }
  T** out() {
    Reset();
    return &pointer;
  }
  void** outVoid() { return reinterpret_cast<void**>(out()); }

 private:
  T* pointer = nullptr;  // one reference, or null
};

}  // namespace com_test

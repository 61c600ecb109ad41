// Small helpers for writing the stand-in registry from tests, and a listener that records the
// settings notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace settings_test {

// An open KEY_ALL_ACCESS handle of a key under HKEY_LOCAL_MACHINE, created when missing.
class WritableKey {
 public:
  // A failed creation is only an EXPECT, because the fatal ASSERT macros return from the function
  // and a constructor cannot use them.
  explicit WritableKey(const WideString& path) {
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key_, &disposition),
              ERROR_SUCCESS);
  }
  ~WritableKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // A copy would hold the same handle, and the second destructor would close it again.
  WritableKey(const WritableKey&) = delete;
  WritableKey& operator=(const WritableKey&) = delete;

  HKEY get() const { return key_; }

  void SetDword(const WideString& name, DWORD value) const {
    Set(name, REG_DWORD, &value, sizeof(value));
  }
  void SetString(const WideString& name, const WideString& value) const {
    // The size is in bytes and includes the terminating null: "ab" is stored as (2 + 1) *
    // sizeof(WCHAR) bytes.
    Set(name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  }
  void SetQword(const WideString& name, uint64_t value) const {
    Set(name, REG_QWORD, &value, sizeof(value));
  }
  void SetBinary(const WideString& name, const std::vector<BYTE>& bytes) const {
    Set(name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  }
  // The typed setters all end here. A failed write marks the test as failed, but ASSERT_EQ leaves
  // only this function, so the caller runs on.
  void Set(const WideString& name, DWORD type, const void* data, DWORD size) const {
    ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  // The value must exist: deleting a missing one fails the test.
  void Delete(const WideString& name) const {
    ASSERT_EQ(RegDeleteValueW(key_, name.c_str()), ERROR_SUCCESS);
  }

 private:
  HKEY key_ = nullptr;
};

}  // namespace settings_test

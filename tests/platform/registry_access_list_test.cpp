// Keys whose access list grants this process less than full control, and the backup and restore
// privileges that get past it through REG_OPTION_BACKUP_RESTORE (the stand-in's model of the
// system's device keys).
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing.h"

namespace {

// SetUp creates this key and then restricts its list to KEY_READ | KEY_SET_VALUE. The key below it
// exists only once a test has managed to create it.
constexpr const WCHAR* kKey = WIDE("SOFTWARE\\TarvokTest\\Protected");
constexpr const WCHAR* kSub = WIDE("SOFTWARE\\TarvokTest\\Protected\\Sub");

// Switches the two privileges one after the other. After the first failure the && skips the
// remaining calls, so the last error is still that of the failed step when the caller reads it.
bool Enable(bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  bool all = true;
  for (const WCHAR* name : {WIDE("SeBackupPrivilege"), WIDE("SeRestorePrivilege")}) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    all = all && LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid);
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    // AdjustTokenPrivileges also reports success when the token lacks the privilege. Only the last
    // error, ERROR_NOT_ALL_ASSIGNED, tells the two apart.
    all = all && AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr) &&
          GetLastError() == ERROR_SUCCESS;
  }
  CloseHandle(token);
  return all;
}

LSTATUS Open(REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, access, &key);
  if (key != nullptr) RegCloseKey(key);
  return status;
}

// Asks for KEY_QUERY_VALUE alone, so a KEY_SET_VALUE reported through `granted` must have come
// from the options. `granted` stays untouched when no key was opened.
LSTATUS Create(const WCHAR* path, DWORD options, REGSAM* granted = nullptr) {
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, options, KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (key != nullptr) {
    if (granted != nullptr) {
      // What the handle may do, tried: set a value, make a subkey.
      const DWORD one = 1;
      *granted = 0;
      // The probe value is deleted again, so the key is left as it was found.
      if (RegSetValueExW(key, WIDE("Probe"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) == ERROR_SUCCESS) {
        *granted |= KEY_SET_VALUE;
        RegDeleteValueW(key, WIDE("Probe"));
      }
      DWORD size = 0;
      // "Not found" means the query got past the access check; a handle without the right would
      // get a different status.
      if (RegQueryValueExW(key, WIDE("Missing"), nullptr, nullptr, nullptr, &size) == ERROR_FILE_NOT_FOUND) {
        *granted |= KEY_QUERY_VALUE;
      }
    }
    RegCloseKey(key);
  }
  return status;
}

class RegistryAccessListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    platform::testing::SetBackupRestorePrivilegesHeld(true);
    HKEY key = nullptr;
    // Created before the list is restricted, while KEY_WRITE is still granted.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_TRUE(platform::testing::RestrictRegistryKey(HKEY_LOCAL_MACHINE, kKey, KEY_READ | KEY_SET_VALUE));
  }
  void TearDown() override {
    // One test takes the privileges away, and the setting would otherwise outlast it.
    platform::testing::SetBackupRestorePrivilegesHeld(true);
    platform::registry::Reset();
  }
};

TEST_F(RegistryAccessListTest, OnlyWhatTheListGrantsIsOpened) {
  EXPECT_EQ(Open(KEY_QUERY_VALUE | KEY_SET_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(Open(KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(Open(KEY_READ | KEY_WRITE), ERROR_ACCESS_DENIED);  // KEY_WRITE holds KEY_CREATE_SUB_KEY
  EXPECT_EQ(Open(KEY_ALL_ACCESS), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create(kSub, REG_OPTION_NON_VOLATILE), ERROR_ACCESS_DENIED);
  // The list holds KEY_READ and KEY_SET_VALUE but not DELETE.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryAccessListTest, BackupRestoreGetsPastTheListOnlyWithThePrivilegesEnabled) {
  EXPECT_EQ(Create(kSub, REG_OPTION_BACKUP_RESTORE), ERROR_ACCESS_DENIED);  // held, not enabled
  ASSERT_TRUE(Enable(true));
  REGSAM granted = 0;
  EXPECT_EQ(Create(kSub, REG_OPTION_BACKUP_RESTORE, &granted), ERROR_SUCCESS);
  EXPECT_EQ(granted, KEY_QUERY_VALUE | KEY_SET_VALUE);
  ASSERT_TRUE(Enable(false));
  // The new key has its parent's list: no deleting it, no more than reading and setting values.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kSub), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  // KEY_WRITE includes KEY_CREATE_SUB_KEY, which the inherited list lacks.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSub, 0, KEY_WRITE, &sub), ERROR_ACCESS_DENIED);
  // Deleted through a handle of its own that the privileges gave DELETE.
  ASSERT_TRUE(Enable(true));
  // No access is requested here, so the right to delete can come only from the backup option. The
  // key already exists and is merely opened.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSub, 0, nullptr, REG_OPTION_BACKUP_RESTORE, 0, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  // An empty subkey name means the key behind the handle itself.
  EXPECT_EQ(RegDeleteKeyW(sub, WIDE("")), ERROR_SUCCESS);
  RegCloseKey(sub);
  ASSERT_TRUE(Enable(false));
}

TEST_F(RegistryAccessListTest, APrivilegeTheTokenLacksIsNotAssigned) {
  platform::testing::SetBackupRestorePrivilegesHeld(false);
  EXPECT_FALSE(Enable(true));
  // Has to be read directly after Enable, before another call replaces the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  EXPECT_FALSE(platform::testing::BackupRestorePrivilegesEnabled());
  EXPECT_EQ(Create(kSub, REG_OPTION_BACKUP_RESTORE), ERROR_ACCESS_DENIED);
}

}  // namespace

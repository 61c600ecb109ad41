#include "audio_engine/system_key.h"

#include <utility>

#include "audio_engine/failure.h"
#include "audio_engine/registry_access.h"
#include "platform/security.h"

namespace tarvok {
namespace {

constexpr REGSAM kValueAccess = KEY_QUERY_VALUE | KEY_SET_VALUE;

bool SetPrivilege(HANDLE token, const WCHAR* name, bool enable) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) return false;
  privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
  // Succeeds also for a privilege the token lacks; only the last error tells.
  return AdjustTokenPrivileges(token, FALSE, &privileges, sizeof(privileges), nullptr, nullptr) &&
         GetLastError() == ERROR_SUCCESS;
}

}  // namespace

BackupRestorePrivileges::BackupRestorePrivileges() { enabled = Adjust(true); }

BackupRestorePrivileges::~BackupRestorePrivileges() {
  if (enabled) Adjust(false);
}

bool BackupRestorePrivileges::Adjust(bool enable) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  const bool backup = SetPrivilege(token, WIDE("SeBackupPrivilege"), enable);
  const bool restore = SetPrivilege(token, WIDE("SeRestorePrivilege"), enable);
  CloseHandle(token);
  return backup && restore;
}

SystemKey::SystemKey(WideString keyPath) : path(std::move(keyPath)) {}

SystemKey::~SystemKey() { Close(); }

void SystemKey::Close() {
  if (handle != nullptr) RegCloseKey(handle);
  handle = nullptr;
  privileged = false;
}

void SystemKey::Refused(const std::string& what, LSTATUS status) const {
  const std::string key = RegistryPathText(HKEY_LOCAL_MACHINE, path);
  if (status != ERROR_ACCESS_DENIED) {
    throw Failure(key + ": cannot " + what + " (error " + std::to_string(status) + ")");
  }
  throw Failure(key + ": cannot " + what +
                ": access denied, also with the backup and restore privileges. Run tarvok again from a command "
                "prompt started with \"Run as administrator\"; if it is refused there too, security software or "
                "a policy protects the endpoint: allow tarvok.exe in it, or run the command as the system account");
}

HKEY SystemKey::OpenPrivileged(bool create, LSTATUS refusal) {
  BackupRestorePrivileges privileges;
  if (!privileges.Enabled()) {
    throw Failure(RegistryPathText(HKEY_LOCAL_MACHINE, path) + ": access denied (error " + std::to_string(refusal) +
                  "). The key belongs to the system: run tarvok from a command prompt started with \"Run as "
                  "administrator\", which lets it write the key without changing its owner or permissions");
  }
  Close();
  DWORD disposition = 0;
  // Only an existing key is opened: REG_OPTION_BACKUP_RESTORE would make a missing one.
  if (!create && !KeyExists(HKEY_LOCAL_MACHINE, path)) return nullptr;
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_BACKUP_RESTORE,
                                         kValueAccess, nullptr, &handle, &disposition);
  if (status != ERROR_SUCCESS) {
    handle = nullptr;
    Refused(create ? "create the key" : "open the key", status);
  }
  privileged = true;
  return handle;
}

HKEY SystemKey::Open() {
  if (handle != nullptr) return handle;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, kValueAccess, &handle);
  if (status == ERROR_SUCCESS) return handle;
  handle = nullptr;
  if (status == ERROR_FILE_NOT_FOUND) return nullptr;
  if (status == ERROR_ACCESS_DENIED) return OpenPrivileged(false, status);
  Refused("open the key", status);
}

bool SystemKey::Create() {
  if (Open() != nullptr) return false;
  DWORD disposition = 0;
  const LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         kValueAccess, nullptr, &handle, &disposition);
  if (status == ERROR_SUCCESS) return disposition == REG_CREATED_NEW_KEY;
  handle = nullptr;
  if (status != ERROR_ACCESS_DENIED) Refused("create the key", status);
  OpenPrivileged(true, status);
  return true;
}

void SystemKey::Set(const WideString& name, const StoredValue& value) {
  HKEY key = Open();
  if (key == nullptr) {
    if (!value.present) return;
    Refused("write \"" + platform::Utf16ToUtf8(name) + "\": the key does not exist", ERROR_FILE_NOT_FOUND);
  }
  auto write = [&](HKEY target) {
    const LSTATUS status = value.present ? RegSetValueExW(target, name.c_str(), 0, value.type, value.data.data(),
                                                          static_cast<DWORD>(value.data.size()))
                                         : RegDeleteValueW(target, name.c_str());
    return status == ERROR_FILE_NOT_FOUND && !value.present ? ERROR_SUCCESS : status;
  };
  LSTATUS status = write(key);
  if (status == ERROR_ACCESS_DENIED && !privileged) status = write(OpenPrivileged(false, status));
  if (status != ERROR_SUCCESS) Refused("write \"" + platform::Utf16ToUtf8(name) + "\"", status);
}

bool SystemKey::DeleteIfEmpty() {
  HKEY key = Open();
  if (key == nullptr) return false;
  WCHAR name[256];
  DWORD length = 256;
  // Any value or subkey left keeps the key.
  if (RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) return false;
  Close();
  if (!SubkeyNames(HKEY_LOCAL_MACHINE, path).empty()) return false;
  LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
  if (status == ERROR_ACCESS_DENIED) {
    // Through a handle of the key itself that the privileges gave DELETE.
    OpenPrivileged(false, status);
    status = RegDeleteKeyW(handle, WIDE(""));
    Close();
  }
  if (status != ERROR_SUCCESS) Refused("delete the key", status);
  return true;
}

}  // namespace tarvok

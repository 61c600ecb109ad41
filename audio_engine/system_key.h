// A key the system keeps for itself (a render endpoint's keys belong to the system's installer
// account), written as Windows lets an administrator write it: values are set through a handle
// that asks only for KEY_QUERY_VALUE | KEY_SET_VALUE, which administrators are granted; where a
// key must be made, or the system refuses even that, the process's backup and restore privileges
// are enabled for the one call and the key is opened through REG_OPTION_BACKUP_RESTORE, which
// leaves its owner and access list as they are. What still fails throws Failure saying what to do.
#pragma once

#include <string>

#include "audio_engine/endpoint_effects.h"
#include "platform/registry.h"

namespace tarvok {

class SystemKey {
 public:
  // The key at `path` under HKEY_LOCAL_MACHINE; nothing is opened yet.
  explicit SystemKey(WideString path);
  ~SystemKey();
  SystemKey(const SystemKey&) = delete;
  SystemKey& operator=(const SystemKey&) = delete;

  const WideString& Path() const { return path; }
  // Makes the key when it is missing (its parent must exist); true when it made it.
  bool Create();
  // Sets the value as stored (type and bytes), or deletes it when `value` is absent (a missing
  // value is no error then).
  void Set(const WideString& name, const StoredValue& value);
  // Deletes the key when it holds no value and no subkey any more; true when it did.
  bool DeleteIfEmpty();

 private:
  // The handle to set values through, opened on first use; empty when the key is missing.
  HKEY Open();
  // Re-opens the key through the privileges; throws Failure when that is refused too.
  HKEY OpenPrivileged(bool create, LSTATUS refusal);
  void Close();
  [[noreturn]] void Refused(const std::string& what, LSTATUS status) const;

  WideString path;
  HKEY handle = nullptr;    // open handle, or null
  bool privileged = false;  // `handle` came through the privileges
};

// Enables the backup and restore privileges of the process token while it lives, and disables
// them again. Enabled() is false when the token does not hold them (not an administrator).
class BackupRestorePrivileges {
 public:
  BackupRestorePrivileges();
  ~BackupRestorePrivileges();
  BackupRestorePrivileges(const BackupRestorePrivileges&) = delete;
  BackupRestorePrivileges& operator=(const BackupRestorePrivileges&) = delete;
  bool Enabled() const { return enabled; }

 private:
  bool Adjust(bool enable);
  bool enabled = false;
};

}  // namespace tarvok

// Internal: the process token's backup and restore privileges, which the registry consults for
// REG_OPTION_BACKUP_RESTORE.
#pragma once

namespace platform::detail {

bool BackupPrivilegeEnabled();
bool RestorePrivilegeEnabled();

}  // namespace platform::detail

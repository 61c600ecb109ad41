// The process token as far as privileges go: one token per process, holding the backup and
// restore privileges (as an administrator's does) until a test says otherwise.
#include "privileges.h"

#include <atomic>
#include <memory>

#include "kernel_objects.h"
#include "platform/security.h"
#include "platform/testing.h"
#include "utf_conversion.h"

namespace platform::detail {
namespace {

constexpr DWORD kBackupLuid = 17;   // the numbers Windows gives them; any fixed ones would do
constexpr DWORD kRestoreLuid = 18;

// These three flags are the whole token state, shared by the process: token objects hold none, so
// a change made through one handle shows through every other and outlives its closing.
std::atomic<bool> held{true};
std::atomic<bool> backupEnabled{false};
std::atomic<bool> restoreEnabled{false};

// A token handle: never signalled, only closed.
class TokenObject final : public KernelObject {
 public:
  bool TryAcquire(DWORD, DWORD*) override { return false; }
};

// A handle of another kind, or one the lookup finds nothing for, gives a null cast and so false.
// The temporary reference keeps the object alive until the comparison is done.
bool IsToken(HANDLE handle) { return dynamic_cast<TokenObject*>(LookupHandle(handle).get()) != nullptr; }

}  // namespace

bool BackupPrivilegeEnabled() { return backupEnabled.load(); }
bool RestorePrivilegeEnabled() { return restoreEnabled.load(); }

}  // namespace platform::detail

namespace platform::testing {

// Both privileges end up disabled whichever value is passed, so granting them again still leaves a
// caller to enable them through AdjustTokenPrivileges.
void SetBackupRestorePrivilegesHeld(bool value) {
  platform::detail::held = value;
  platform::detail::backupEnabled = false;
  platform::detail::restoreEnabled = false;
}

bool BackupRestorePrivilegesEnabled() {
  return platform::detail::backupEnabled.load() && platform::detail::restoreEnabled.load();
}

}  // namespace platform::testing

using namespace platform::detail;

// A fixed pseudo handle that never enters the handle table; OpenProcessToken recognises it by its
// value alone.
extern "C" HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

extern "C" BOOL OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  if (token == nullptr || process != GetCurrentProcess()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *token = InsertHandle(std::make_shared<TokenObject>());
  return TRUE;
}

extern "C" BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid) {
  // Only the local system can be asked, which a null systemName stands for.
  if (luid == nullptr || name == nullptr || systemName != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const WideString text(name, WideLength(name));
  if (text == WideString(WIDE("SeBackupPrivilege"))) {
    *luid = {kBackupLuid, 0};
  } else if (text == WideString(WIDE("SeRestorePrivilege"))) {
    *luid = {kRestoreLuid, 0};
  } else {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD,
                                      TOKEN_PRIVILEGES* previousState, DWORD* returnLength) {
  // The previous state is never reported, so a call that asks for it is refused before any flag
  // changes.
  if (!IsToken(token) || (disableAll == FALSE && newState == nullptr) || previousState != nullptr ||
      returnLength != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // This case comes first because newState may be null here; it is not read.
  if (disableAll != FALSE) {
    backupEnabled = false;
    restoreEnabled = false;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  bool allAssigned = true;
  // The caller's block holds PrivilegeCount entries, more than the declared one when it says so.
  const LUID_AND_ATTRIBUTES* entries = newState->Privileges;
  for (DWORD i = 0; i < newState->PrivilegeCount; ++i) {
    const LUID_AND_ATTRIBUTES& entry = *(entries + i);
    std::atomic<bool>* target = entry.Luid.LowPart == kBackupLuid    ? &backupEnabled
                                : entry.Luid.LowPart == kRestoreLuid ? &restoreEnabled
                                                                     : nullptr;
    // A refused entry does not stop the loop. With the privileges held, entries for 17 (enabled)
    // and 99 turn backup on, then clear allAssigned.
    if (target == nullptr || !held.load()) {
      allAssigned = false;
      continue;
    }
    *target = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
  }
  // A partial result still returns TRUE, so the last error is set on full success too; only it
  // tells the two apart.
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

// Process privileges, as far as writing keys that the system keeps for itself needs them: an
// administrator's token holds the backup and restore privileges disabled, and a program enables
// them before it opens a key through REG_OPTION_BACKUP_RESTORE.
#pragma once

#include "platform/win32.h"

#if !defined(_WIN32)

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};

// A count and that many entries; the declared array holds one, callers allocate more.
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;
constexpr DWORD TOKEN_QUERY = 0x8;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x20;
constexpr LONG ERROR_NOT_ALL_ASSIGNED = 1300;
constexpr LONG ERROR_NO_SUCH_PRIVILEGE = 1313;


extern "C" {
// The pseudo handle of the calling process; closing it is not needed.
HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// Only the local system (null) and the backup and restore privileges ("SeBackupPrivilege",
// "SeRestorePrivilege") are known.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid);
// Succeeds also when not every privilege is held; the last error is then ERROR_NOT_ALL_ASSIGNED
// (else ERROR_SUCCESS), as on Windows.
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength);
}

#endif  // !_WIN32

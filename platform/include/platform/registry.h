// The registry: one process-wide tree with the roots HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT.
// Key and value names are case-insensitive and case-preserving; access masks are honoured (a
// KEY_READ handle cannot write); change notifications are one-shot, as on Windows. Thread safe.
#pragma once

#include "platform/win32.h"

#if !defined(_WIN32)

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
// RegCreateKeyExW: the key is opened (or made) with the rights the process's enabled backup
// (KEY_READ) and restore (KEY_WRITE and DELETE) privileges give, whatever its access list says;
// the requested rights are ignored.
constexpr DWORD REG_OPTION_BACKUP_RESTORE = 0x4;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

constexpr DWORD REG_NOTIFY_CHANGE_NAME = 0x1;
constexpr DWORD REG_NOTIFY_CHANGE_ATTRIBUTES = 0x2;
constexpr DWORD REG_NOTIFY_CHANGE_LAST_SET = 0x4;
constexpr DWORD REG_NOTIFY_CHANGE_SECURITY = 0x8;
constexpr DWORD REG_NOTIFY_THREAD_AGNOSTIC = 0x10000000;

extern "C" {
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Fails with ERROR_ACCESS_DENIED on a key that has subkeys, as on Windows, or whose access list
// does not grant DELETE; an empty subKey deletes the handle's own key, which the handle's own
// DELETE right then allows.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes the subkey with everything below it (subKey null: everything below `key`).
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classLength, void* lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event,
                                BOOL asynchronous);
}

#endif  // !_WIN32

#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// A key (with everything below it) that a clean machine lacks.
struct OwnedKey {
  HKEY root;
  const WCHAR* path;
};

// Names the keys that Reset removes where the registry is the system's (Windows): only what the
// caller's programs write, never anything else. The keys must stay valid for every later Reset.
// The stand-in keeps no list: its whole tree is the caller's.
void SetOwnedKeys(std::span<const OwnedKey> keys);

// Removes every key and value the caller owns (tests start from a clean machine). The stand-in
// empties its whole tree; on Windows only the keys named by SetOwnedKeys are removed.
void Reset();

#if !defined(_WIN32)
// The text format of registry files ("Windows Registry Editor Version 5.00" in UTF-16LE with a
// byte-order mark or in UTF-8, and "REGEDIT4"). Only the roots HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT are known.
struct ImportError {
  int line = 0;         // 1-based line of the first malformed line, 0 for the file as a whole
  std::string message;  // what is wrong, in one line
};

// Applies a whole file, or nothing of it when any line is malformed.
bool ImportText(const std::string& bytes, ImportError* error);
bool ImportFile(const std::string& path, ImportError* error);
// Reads the text from `stream` as it goes (the text is never held whole); a read error is a
// failure of line 0 with the stream left bad.
bool ImportStream(std::istream& stream, ImportError* error);

// A registry file read as entries, for a program that changes a file's text where it stands
// (keeping its comments and order) rather than writing a new one.
struct FileEntry {
  enum Kind { DeleteKey, Key, SetValue, DeleteValue } kind = Key;
  int line = 0;          // 1-based first physical line
  int lastLine = 0;      // 1-based last physical line (a value may continue over several)
  HKEY root = nullptr;   // the key; a value's is its section's
  WideString path;       // below the root
  WideString name;       // the value's name (SetValue, DeleteValue)
  DWORD type = REG_NONE; // SetValue: the value's type and bytes
  std::vector<BYTE> data;
};

struct FileText {
  std::vector<WideString> lines;   // the physical lines, line ends removed
  std::vector<FileEntry> entries;  // in file order
  bool utf16 = false;              // UTF-16LE with a byte-order mark (else UTF-8)
  bool utf8Mark = false;           // UTF-8 that starts with a byte-order mark
  bool crlf = false;               // lines end in CR LF (else LF)
  bool oldFormat = false;          // "REGEDIT4", whose hex text types are 8-bit
};

// Parses without applying anything; false (and `error`) when ImportText would refuse the text.
bool ParseText(const std::string& bytes, FileText* text, ImportError* error);

// The lines the export writes for one key and for one value (UTF-8, no line ends).
std::string ExportKeyLine(HKEY root, const WideString& path);
std::vector<std::string> ExportValueLines(const WideString& name, DWORD type, const std::vector<BYTE>& data);

// Every key and value of the tree (or below `rootPath`, e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE"), as
// "Windows Registry Editor Version 5.00" text in UTF-8, keys in sorted order.
std::string ExportText(const std::string& rootPath = "");
// The same text handed to `write` in pieces that end at line ends, for a file written as the text
// is made (a large value is never held as text); after a false from `write` nothing more is
// handed on and false is returned.
bool ExportText(const std::string& rootPath, const std::function<bool(std::string_view)>& write);

#endif  // !_WIN32

}  // namespace platform::registry

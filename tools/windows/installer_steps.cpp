/*
 * Does the installer's work on the machine: registers the module and puts the program's folder on
 * PATH, takes both away again, and deletes the settings. AfterInstall stops at the first error by
 * letting it throw, while BeforeRemove and RemoveSettings count failures, carry on where they can
 * and return kExitFailure at the end. ChangeMachinePath serves both directions, and everything
 * here writes to machine-wide registry keys, so it needs administrator rights.
 */
#include "tools/windows/installer_steps.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "audio_engine/effect_module.h"
#include "audio_engine/endpoint_install.h"
#include "audio_engine/registry_access.h"
#include "audio_engine/system_key.h"
#include "platform/com.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/machine/module_path.h"

namespace tarvok {
namespace {

// The module's AppID entries, which DllUnregisterServer leaves (other modules may share an AppID).
constexpr const WCHAR* kAppIdKeys[] = {L"AppID\\{4B6E144D-085B-4222-8BE2-17A94711FBFF}", L"AppID\\TARVOKQXAPO.DLL"};
constexpr const WCHAR* kEnvironmentPath = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// A result that fills the whole buffer means the path was cut off, and a shortened folder must not
// get onto PATH, so that counts as a failure.
std::wstring ProgramFolder() {
  WCHAR self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) throw Failure("cannot tell where tarvok.exe is");
  return std::filesystem::path(std::wstring(self, length)).parent_path().wstring();
}

// Compares without regard to case or trailing separators, so "C:\Tools\" matches "c:\tools". An
// empty entry matches nothing.
bool SameFolder(std::wstring a, std::wstring b) {
  while (!a.empty() && (a.back() == L'\\' || a.back() == L'/')) a.pop_back();
  while (!b.empty() && (b.back() == L'\\' || b.back() == L'/')) b.pop_back();
  return !a.empty() && StrCmpIW(a.c_str(), b.c_str()) == 0;
}

// The machine's PATH as stored (unexpanded), its entries split at ';'.
std::vector<std::wstring> PathEntries(HKEY key, DWORD* type) {
  // The first query gets the size in bytes, the second the text. The buffer has one extra zero
  // element, because a registry string may be stored without its terminator.
  DWORD size = 0;
  *type = REG_EXPAND_SZ;
  if (RegQueryValueExW(key, L"Path", nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
  if (RegQueryValueExW(key, L"Path", nullptr, type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<std::wstring> entries;
  std::wstring entry;
  // An empty entry in the middle is kept, so "A;;B" is written back unchanged, but a trailing ';'
  // adds no entry: "A;B;" gives A and B.
  for (size_t i = 0; i < size / sizeof(WCHAR) && text[i] != 0; ++i) {
    if (text[i] == L';') {
      entries.push_back(entry);
      entry.clear();
    } else {
      entry += text[i];
    }
  }
  if (!entry.empty()) entries.push_back(entry);
  return entries;
}

// Adds the program's folder to the machine's PATH or takes it out, leaving the order of the other
// entries alone. Running it twice is harmless, since the second run finds PATH as wanted.
void ChangeMachinePath(bool add) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentPath, 0, KEY_READ | KEY_WRITE, &key);
  if (status != ERROR_SUCCESS)
    throw Failure("cannot open the machine's environment (error " + std::to_string(status) + ")");
  DWORD type = REG_EXPAND_SZ;
  std::vector<std::wstring> entries = PathEntries(key, &type);
  const std::wstring folder = ProgramFolder();
  std::vector<std::wstring> kept;
  bool present = false;
  // Removing drops every entry that names the folder, duplicates included; adding keeps those
  // already there.
  for (const std::wstring& entry : entries) {
    if (SameFolder(entry, folder)) {
      present = true;
      if (add) kept.push_back(entry);
    } else {
      kept.push_back(entry);
    }
  }
  if (add && !present) kept.push_back(folder);
  // Equal means nothing to do: adding with the folder present, or removing with it absent.
  // Returning here avoids rewriting PATH and the broadcast.
  if (add == present) {  // already as wanted
    RegCloseKey(key);
    return;
  }
  std::wstring joined;
  for (const std::wstring& entry : kept) {
    if (!joined.empty()) joined += L';';
    joined += entry;
  }
  // Keeps the stored type: entries such as %SystemRoot% are expanded only in a REG_EXPAND_SZ
  // value. The size is in bytes and includes the terminating zero.
  status = RegSetValueExW(key, L"Path", 0, type == REG_SZ ? REG_SZ : REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(joined.c_str()),
                          static_cast<DWORD>((joined.size() + 1) * sizeof(WCHAR)));
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) throw Failure("cannot change the machine's PATH (error " + std::to_string(status) + ")");
  // Programs started from now on (a new prompt) see the change.
  DWORD_PTR ignored = 0;
  // The time limit and SMTO_ABORTIFHUNG keep a hung window from blocking the installer. The result
  // does not matter, as the registry already holds the new PATH.
  SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"Environment"), SMTO_ABORTIFHUNG,
                      2000, &ignored);
}

}  // namespace

int AfterInstall() {
  EffectModule module(ResolveModulePath(""));
  module.Register();
  ChangeMachinePath(true);
  std::printf("registered %s; %s is on the machine's PATH\n", module.Path().c_str(),
              platform::Utf16ToUtf8(ProgramFolder()).c_str());
  return 0;
}

int BeforeRemove() {
  // Every step is tried: a removal that stops half-way would leave more behind.
  int failures = 0;
  // Endpoints come before the module's registration, so that none is left naming an effect that is
  // no longer registered. Each has its own try, so one failure does not keep the others from being
  // restored.
  for (const WideString& endpoint : InstalledEndpoints()) {
    try {
      const EndpointChange change = UninstallEffect(endpoint);
      for (const std::string& line : change.changes) std::printf("%s: %s\n", change.endpoint.c_str(), line.c_str());
    } catch (const Failure& error) {
      std::fprintf(stderr, "tarvok: %s\n", error.what());
      ++failures;
    }
  }
  try {
    EffectModule module(ResolveModulePath(""));
    module.Unregister();
  } catch (const Failure& error) {
    std::fprintf(stderr, "tarvok: %s\n", error.what());
    ++failures;
  }
  for (const WCHAR* key : kAppIdKeys) {
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    // A key that is already gone is what this step wants, so it does not count as a failure and
    // the removal can be run again.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      std::fprintf(stderr, "tarvok: cannot delete %s (error %ld)\n", RegistryPathText(HKEY_CLASSES_ROOT, key).c_str(),
                   static_cast<long>(status));
      ++failures;
    }
  }
  try {
    ChangeMachinePath(false);
  } catch (const Failure& error) {
    std::fprintf(stderr, "tarvok: %s\n", error.what());
    ++failures;
  }
  return failures == 0 ? 0 : kExitFailure;
}

int RemoveSettings() {
  int failures = 0;
  // The presets installed on endpoints are the product's too.
  for (const WideString& endpoint : RenderEndpoints()) {
    // Endpoints without an installed preset are skipped and not opened for writing.
    if (!ReadStoredValue(HKEY_LOCAL_MACHINE, EndpointFxPropertiesKeyPath(endpoint), kEndpointPresetValue.Wide()).present) continue;
    try {
      SystemKey(EndpointFxPropertiesKeyPath(endpoint)).Set(kEndpointPresetValue.Wide(), StoredValue());
    } catch (const Failure& error) {
      std::fprintf(stderr, "tarvok: %s\n", error.what());
      ++failures;
    }
  }
  const LSTATUS status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    std::fprintf(stderr, "tarvok: cannot delete %s (error %ld)\n",
                 RegistryPathText(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide()).c_str(), static_cast<long>(status));
    // Leaves before the maker's key is touched, as the product's key below it may still be there.
    return kExitFailure;
  }
  // RegDeleteKeyW refuses a key that has subkeys, where RegDeleteTreeW would delete them too. That
  // refusal is expected, so the result is ignored.
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMakerKeyPath.Wide());  // only when no other product of the maker is there
  std::printf("deleted %s\n", RegistryPathText(HKEY_LOCAL_MACHINE, kProductKeyPath.Wide()).c_str());
  return failures == 0 ? 0 : kExitFailure;
}

}  // namespace tarvok

#include "tools/panel/panel_machine.h"

#include "tools/machine.h"
#include "tools/machine_file_edit.h"
#include "tools/tool_error.h"

#if defined(_WIN32)
#include "audio_engine/machine_keys.h"
#include "platform/registry.h"
#else
#include <unistd.h>
#endif

namespace tarvok {

PanelMachine::PanelMachine(std::string registryFile) : registryFile(std::move(registryFile)) {}

void PanelMachine::Load() const {
#if !defined(_WIN32)
  LoadMachineFile(registryFile);
#endif
}

void PanelMachine::Change(const std::function<void()>& change) const {
  const std::string reason = ReadOnlyReason();
  if (!reason.empty()) throw Failure("read-only: " + reason);
  MachineFileEdit edit(registryFile, MachineFileEdit::Missing::Fails);
  change();
  edit.Save();
}

std::string PanelMachine::Name() const { return MachineName(registryFile); }

std::string PanelMachine::ReadOnlyReason() const {
#if defined(_WIN32)
  // What the settings need is write access to HKEY_LOCAL_MACHINE, which only an administrator has:
  // the settings key opened for writing, or, before it exists, SOFTWARE opened to make it (asked,
  // not done: looking changes nothing).
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKeyPath.Wide(), 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND) {
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_CREATE_SUB_KEY, &key);
  }
  if (status == ERROR_SUCCESS) {
    RegCloseKey(key);
    return "";
  }
  if (status == ERROR_ACCESS_DENIED) {
    return "not started as administrator: HKEY_LOCAL_MACHINE cannot be changed (start the panel from its "
           "shortcut with \"Run as administrator\")";
  }
  return "the settings key cannot be opened for writing (error " + std::to_string(status) + ")";
#else
  if (access(registryFile.c_str(), W_OK) != 0) return registryFile + " cannot be written by this user";
  return "";
#endif
}

}  // namespace tarvok

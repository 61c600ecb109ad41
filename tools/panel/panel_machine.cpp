#include "tools/panel/panel_machine.h"

#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"
#include "tools/machine/machine_session.h"
#include "tools/panel/panel_server.h"

#if defined(_WIN32)
#include "apo/settings/registry_layout.h"
#include "platform/registry.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/base/pending_file.h"
#endif

namespace tarvok {

PanelMachine::PanelMachine(std::string registryFile) : registryFile(std::move(registryFile)) {}

void PanelMachine::Load() const { LoadMachineSettings(registryFile); }

void PanelMachine::Change(const std::function<void()>& change) const {
  // Refused before anything is read: the page's controls are disabled too, but a request may
  // come from elsewhere.
  const std::string reason = ReadOnlyReason();
  if (!reason.empty()) throw PanelRefusal("read-only: " + reason);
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
  // A change replaces the file whole (a new file renamed over it in its folder), under a lock on
  // the file. So the file must open for writing (asked by opening it, not by its mode bits: root
  // writes a file of mode 0444) and its folder must take a new file. Opening changes nothing.
  const std::string target = FollowLinks(registryFile);
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return registryFile + " cannot be written by this user (" + std::strerror(errno) +
           "): the pages show it; a user who may write it changes it";
  }
  ::close(fd);
  const std::string folder = std::filesystem::path(target).parent_path().string();
  if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0) {
    return "the folder of " + registryFile + " cannot be written by this user (" + std::strerror(errno) +
           "), and a change replaces the file there";
  }
  return "";
#endif
}

}  // namespace tarvok

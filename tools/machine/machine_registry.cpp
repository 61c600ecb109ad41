// On Windows the machine is the computer the tool runs on: its registry is used as it is, and
// nothing is loaded or saved. A registry file is for the stand-in's machines; `reg import` loads
// one into this machine's registry.
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"

namespace tarvok {
namespace {

void RefuseFile(const std::string& path) {
  if (!path.empty()) {
    throw UsageError("--registry " + path +
                     ": on Windows the tool works on this machine's registry; "
                     "load a registry file with \"reg import " +
                     path + "\" instead");
  }
}

}  // namespace

std::string MachineName(const std::string& path) { return path.empty() ? "this machine" : path; }

void LoadMachineFile(const std::string& path) { RefuseFile(path); }

// The registry itself: nothing to lock, read or write (each value is written by itself).
MachineFileEdit::MachineFileEdit(const std::string& machinePath) : path(machinePath) { RefuseFile(path); }
MachineFileEdit::MachineFileEdit(const std::string& machinePath, Missing) : MachineFileEdit(machinePath) {}
MachineFileEdit MachineFileEdit::ForReplacement(const std::string& machinePath) { return MachineFileEdit(machinePath); }
MachineFileEdit::MachineFileEdit(MachineFileEdit&& other) noexcept : path(std::move(other.path)) {}
MachineFileEdit::~MachineFileEdit() = default;
void MachineFileEdit::Save() {}

}  // namespace tarvok

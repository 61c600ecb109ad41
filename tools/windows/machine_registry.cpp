// On Windows the machine is the computer the tool runs on: its registry is used as it is, and
// nothing is loaded or saved. A registry file is for the stand-in's machines; `reg import` loads
// one into this machine's registry.
#include "tools/machine.h"
#include "tools/tool_error.h"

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
void SaveMachineFile(const std::string& path) { RefuseFile(path); }

}  // namespace tarvok

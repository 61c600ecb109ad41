// The machine the panel shows and changes: a machine file on the stand-in (read afresh for every
// request, so that edits by other commands show; changed under the machine file's lock, as the
// commands change it), the computer's own registry on Windows. Whether it may be changed, and if
// not why.
#pragma once

#include <functional>
#include <string>

namespace tarvok {

class PanelMachine {
 public:
  // `registryFile`: the machine file; empty on Windows (this machine).
  explicit PanelMachine(std::string registryFile);

  // Loads the machine into the process's registry (nothing to do on Windows). Throws Failure.
  void Load() const;
  // Loads the machine under its lock, runs `change` on the process's registry and writes it back
  // (on Windows `change` writes the registry itself). Throws Failure, with the reason when the
  // machine is read-only; nothing is written when `change` throws.
  void Change(const std::function<void()>& change) const;

  // What messages call it: the file, or "this machine".
  std::string Name() const;
  // Empty when the panel may change the machine, else why not (shown on every page).
  std::string ReadOnlyReason() const;
 private:
  std::string registryFile;  // machine file; empty on Windows
};

}  // namespace tarvok

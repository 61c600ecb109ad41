// The machine the panel shows and changes: a machine file on the stand-in (read afresh for every
// request, so that edits by other commands show, and written back whole), the computer's own
// registry on Windows. Whether it may be changed, and if not why.
#pragma once

#include <string>

namespace tarvok {

class PanelMachine {
 public:
  // `registryFile`: the machine file; empty on Windows (this machine).
  explicit PanelMachine(std::string registryFile);

  // Loads the machine into the process's registry (nothing to do on Windows). Throws Failure.
  void Load() const;
  // Writes the process's registry back to the file (nothing to do on Windows). Throws Failure.
  void Save() const;

  // What messages call it: the file, or "this machine".
  std::string Name() const;
  // Empty when the panel may change the machine, else why not (shown on every page).
  std::string ReadOnlyReason() const;
  // Throws Failure with ReadOnlyReason() when it is not empty.
  void RequireWritable() const;

 private:
  std::string registryFile;  // machine file; empty on Windows
};

}  // namespace tarvok

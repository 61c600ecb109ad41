// A machine file opened to be changed: `machine set`, `preset install`, `register` and the like
// read it, change the registry and write it back.
//
// Two such commands on one file would each write what they read plus their own change, and the
// second would undo the first. So the file is locked (flock, on the file the name leads to) from
// before it is read until it has been written, and read only under the lock: the second command
// reads what the first wrote. Other readers (render, plot) do not lock: they see the old or the
// new file, never a part of either, since every write replaces the file whole.
//
// The file is the user's: Save changes only the lines of what changed (machine_file_text.h), so
// its comments, order and encoding stay. A file too large for that (one holding a large preset)
// is read as it is parsed and written as it is exported, so that neither text is ever held.
//
// On Windows the machine is the computer's own registry: no file is read or written.
#pragma once

#include <optional>
#include <string>

#include "tools/machine/machine_file_text.h"

namespace tarvok {

class MachineFileEdit {
 public:
  enum class Missing {
    Fails,  // the file must exist
    Empty,  // a missing file is an empty machine, created at Save
  };

  // Takes the lock (waiting for another writer to finish), then loads the file into the registry;
  // throws Failure naming the file (and the line) when it cannot be read or parsed.
  MachineFileEdit(const std::string& path, Missing missing);
  // Takes the lock only: the file is replaced whole at Save (machine init --force).
  static MachineFileEdit ForReplacement(const std::string& path);
  ~MachineFileEdit();

  MachineFileEdit(MachineFileEdit&& other) noexcept;
  MachineFileEdit(const MachineFileEdit&) = delete;
  MachineFileEdit& operator=(const MachineFileEdit&) = delete;
  MachineFileEdit& operator=(MachineFileEdit&&) = delete;

  // Writes the registry back to the file (complete or not at all); throws Failure.
  void Save();

 private:
  explicit MachineFileEdit(const std::string& path);

  std::string path;                   // the machine file as named
  int lock = -1;                      // descriptor holding the lock (the file, or its folder)
  std::optional<std::string> loaded;  // the file's bytes as read under the lock, when it is patched
  // A file too large to patch is written whole in the encoding it had.
  MachineTextEncoding encoding = MachineTextEncoding::kUtf8;
};

}  // namespace tarvok

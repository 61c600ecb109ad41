// An output file that appears only when it is complete: it is written under a temporary name in
// the same folder and renamed onto its final name by Commit. A PendingFile that is destroyed
// without Commit removes the temporary file, so a failed command leaves no partial output.
#pragma once

#include <string>
#include <vector>

namespace tarvok {

class PendingFile {
 public:
  explicit PendingFile(std::string finalPath);
  ~PendingFile();

  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Where to write until Commit.
  const std::string& TemporaryPath() const { return temporaryPath; }
  const std::string& FinalPath() const { return finalPath; }

  // Renames the temporary file onto the final path; throws Failure naming the final path.
  void Commit();

 private:
  std::string finalPath;      // the name the file gets when it is complete
  std::string temporaryPath;  // hidden sibling of finalPath written until then
  bool committed = false;     // Commit succeeded: nothing to clean up
};

// Writes `bytes` to `path` through a PendingFile; throws Failure naming `path`.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

// The whole content of a file; throws Failure naming `path` when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace tarvok

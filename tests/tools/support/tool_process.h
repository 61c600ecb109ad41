// Runs the built tarvok binary as a child process and collects what it printed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarvok::testing {

struct ToolResult {
  int exitCode = -1;   // the process's exit status; -1 when it did not exit normally
  std::string out;     // everything on stdout
  std::string err;     // everything on stderr

  // The lines of stderr, without empty ones.
  std::vector<std::string> ErrorLines() const;
};

// Starts `argv` (argv[0] looked up in PATH when it has no slash) in `folder` (the current folder
// when empty), standard input from /dev/null, standard output and error into the files named;
// throws when it cannot start.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
                   const std::string& folder = "");
// Waits for `child` to end; its exit status, or -1 when it did not exit by itself.
int ReapProgram(pid_t child);

// Runs `tarvok ARGS...` in `folder` (the current folder when empty).
ToolResult RunTool(const std::vector<std::string>& args, const std::string& folder = "");

// A fresh, empty folder under the system's temporary folder, removed by the destructor.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& Path() const { return path; }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  // Names of the files in the folder (for checks that nothing else was left behind).
  std::vector<std::string> Files() const;

 private:
  std::string path;  // the folder
};

}  // namespace tarvok::testing

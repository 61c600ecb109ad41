// The tool run the ways a user runs it beyond one plain command: in a shell pipeline, and in the
// background where a test can signal it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/tools/support/tool_process.h"

namespace tarvok::testing {

// The built binary, quoted for a shell command.
std::string ToolForShell();
// A word quoted for a shell command.
std::string ShellQuote(const std::string& word);

// Runs `/bin/sh -c command` in `folder`; stdout and stderr are collected as RunTool does.
ToolResult RunShell(const std::string& command, const std::string& folder);

// `tarvok ARGS...` started in the background (stdout and stderr to /dev/null).
class BackgroundTool {
 public:
  explicit BackgroundTool(const std::vector<std::string>& args);
  ~BackgroundTool();  // kills a tool still running
  BackgroundTool(const BackgroundTool&) = delete;
  BackgroundTool& operator=(const BackgroundTool&) = delete;

  void Signal(int signalNumber) const;
  pid_t Pid() const { return child; }
  // True while the tool has not ended.
  bool Running();
  // Waits for the end; the exit status, or -1 when the tool did not exit by itself.
  int Wait();

 private:
  pid_t child = -1;    // the tool's process
  int status = -1;     // its exit status once it ended
  bool ended = false;  // reaped
};

}  // namespace tarvok::testing

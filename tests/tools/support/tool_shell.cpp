/*
 * Runs the built tool through a shell or in the background and collects its exit status. RunShell
 * waits for the shell to end before it reads the captured output. A BackgroundTool's child is
 * reaped in Running, Wait or the destructor, and `ended` tells these that it is already done.
 */
#include "tests/tools/support/tool_shell.h"

#include "tests/tools/support/test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>


namespace tarvok::testing {

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the quoting, adds an escaped
  // quote and reopens it: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ToolForShell() { return ShellQuote(TARVOK_BINARY); }

ToolResult RunShell(const std::string& command, const std::string& folder) {
  TemporaryFolder capture;
  const pid_t child = SpawnProgram({"/bin/sh", "-c", command}, capture / "stdout", capture / "stderr", folder);
  ToolResult result;
  result.exitCode = ReapProgram(child);
  result.out = ReadText(capture / "stdout");
  result.err = ReadText(capture / "stderr");
  return result;
}

BackgroundTool::BackgroundTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TARVOK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  child = SpawnProgram(argv, "/dev/null", "/dev/null", "");
}

BackgroundTool::~BackgroundTool() {
  if (!ended && child > 0) {
    ::kill(child, SIGKILL);
    ReapProgram(child);
  }
}

void BackgroundTool::Signal(int signalNumber) const { ::kill(child, signalNumber); }

bool BackgroundTool::Running() {
  if (ended) return false;
  int wstatus = 0;
  // WNOHANG returns 0 at once while the child runs.
  const pid_t done = waitpid(child, &wstatus, WNOHANG);
  if (done == child) {
    ended = true;
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  return !ended;
}

int BackgroundTool::Wait() {
  if (!ended) {
    status = ReapProgram(child);
    ended = true;
  }
  return status;
}

}  // namespace tarvok::testing

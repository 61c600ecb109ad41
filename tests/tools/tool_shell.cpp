/*
 * Starts programs with posix_spawn, reading from /dev/null and writing to given files, and turns
 * their end into an exit status. RunShell waits for its shell, then reads both captures. A
 * BackgroundTool keeps the pid; whichever of Running and Wait sees the end first stores the status
 * for later calls.
 */
#include "tests/tools/tool_shell.h"

#include "tests/tools/test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tarvok::testing {
namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
            const std::string& folder) {
  // posix_spawn wants writable char pointers, so the words are copied; the pointers lead into
  // these strings, which must stay unchanged until the spawn returns.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in order, so relative output paths are opened before the folder changes.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  const int status = posix_spawn(&child, words[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, and 0 on success.
  if (status != 0) throw std::runtime_error("cannot start " + words[0]);
  return child;
}

int Reap(pid_t child) {
  int wstatus = 0;
  // A signal handled in this process can interrupt the wait, which is then repeated.
  while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // An exit with 3 gives 3; an end by SIGKILL gives -1.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ToolForShell() { return ShellQuote(TARVOK_BINARY); }

ToolResult RunShell(const std::string& command, const std::string& folder) {
  TemporaryFolder capture;
  const pid_t child = Spawn({"/bin/sh", "-c", command}, capture / "stdout", capture / "stderr", folder);
  ToolResult result;
  // The output is complete only once the shell has ended, so this comes before the reads.
  result.exitCode = Reap(child);
  result.out = ReadText(capture / "stdout");
  result.err = ReadText(capture / "stderr");
  return result;
}

BackgroundTool::BackgroundTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TARVOK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  child = Spawn(argv, "/dev/null", "/dev/null", "");
}

BackgroundTool::~BackgroundTool() {
  if (!ended && child > 0) {
    ::kill(child, SIGKILL);
    Reap(child);
  }
}

void BackgroundTool::Signal(int signalNumber) const { ::kill(child, signalNumber); }

bool BackgroundTool::Running() {
  if (ended) return false;
  int wstatus = 0;
  const pid_t done = waitpid(child, &wstatus, WNOHANG);
  if (done == child) {
    ended = true;
    status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  return !ended;
}

int BackgroundTool::Wait() {
  // A child can be reaped only once, so a repeated call returns the kept status.
  if (!ended) {
    status = Reap(child);
    ended = true;
  }
  return status;
}

}  // namespace tarvok::testing

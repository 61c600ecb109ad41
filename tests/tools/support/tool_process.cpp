/*
 * Runs the tool as a child process and hands back its exit status and output. RunTool sends both
 * output streams into files in a temporary folder of its own, waits for the child and only then
 * reads them, so much output cannot block the child as a full pipe would. SpawnProgram and
 * ReapProgram are the two halves, for a test that must act while the child runs.
 */
#include "tests/tools/support/tool_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tarvok::testing {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

std::vector<std::string> ToolResult::ErrorLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::string& outPath, const std::string& errPath,
                   const std::string& folder) {
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  // These point into `words`, which must stay unchanged until the spawn call returns.
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  // The child carries these out in the order added: the output files are opened before the folder
  // changes, so relative paths for them start from the test's own folder.
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts in `folder`; the test's own working folder stays as it is.
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t child = 0;
  // The error comes back as the return value, not in errno.
  const int status = posix_spawnp(&child, words[0].c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) throw std::runtime_error("cannot start " + words[0]);
  return child;
}

int ReapProgram(pid_t child) {
  int wstatus = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR means waiting again.
  while (waitpid(child, &wstatus, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& folder) {
  TemporaryFolder capture;
  std::vector<std::string> argv = {TARVOK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ToolResult result;
  result.exitCode = ReapProgram(SpawnProgram(argv, capture / "stdout", capture / "stderr", folder));
  result.out = ReadAll(capture / "stdout");
  result.err = ReadAll(capture / "stderr");
  return result;
}

TemporaryFolder::TemporaryFolder() {
  // mkdtemp overwrites the six X characters in place, so it needs a writable string, and `path` is
  // set only afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "tarvok-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  path = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code error;
  // The overload with an error code does not throw for a failed removal, which matters in a
  // destructor.
  std::filesystem::remove_all(path, error);
}

std::vector<std::string> TemporaryFolder::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename().string());
  // The directory iterator promises no order; sorting lets a test compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarvok::testing

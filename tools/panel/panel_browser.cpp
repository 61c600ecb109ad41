/*
 * Opens the panel's address in a browser and returns without waiting for it to close. On Windows
 * the shell picks the program; elsewhere OpenBrowser walks the argument lists from BrowserCommands
 * in order, keeps the first that starts, and leaves a detached thread to collect its exit status.
 * A failed start is reported on standard error.
 */
#include "tools/panel/panel_browser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#include "platform/com.h"
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tarvok {

#if defined(_WIN32)
void OpenBrowser(const std::string& address) {
  const WideString wide = platform::Utf8ToUtf16(address);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW returns a number above 32 on success; it is not a real handle, hence the cast to
  // an integer.
  if (result <= 32) std::fprintf(stderr, "tarvok panel: no browser could be started: open the address yourself\n");
}
#else
// With BROWSER set to "one:two --app=%s" the lists are: one ADDRESS; two --app=ADDRESS; xdg-open
// ADDRESS. An empty entry gives no list.
std::vector<std::vector<std::string>> BrowserCommands(const std::string& address) {
  std::vector<std::vector<std::string>> commands;
  const char* browser = std::getenv("BROWSER");
  std::string entries = browser != nullptr ? browser : "";
  size_t start = 0;
  while (start <= entries.size()) {
    const size_t end = std::min(entries.find(':', start), entries.size());
    std::vector<std::string> words;
    bool placed = false;
    std::string word;
    for (size_t i = start; i <= end; ++i) {
      // i == end is tested first: it closes the entry's last word without reading entries[end],
      // which may lie past the text.
      if (i == end || entries[i] == ' ' || entries[i] == '\t') {
        if (word.empty()) continue;
        // The search resumes after the inserted address, so a "%s" inside the address is not
        // replaced again.
        for (size_t at = word.find("%s"); at != std::string::npos; at = word.find("%s", at + address.size())) {
          word.replace(at, 2, address);
          placed = true;
        }
        words.push_back(std::move(word));
        word.clear();
      } else {
        word += entries[i];
      }
    }
    if (!words.empty()) {
      if (!placed) words.push_back(address);
      commands.push_back(std::move(words));
    }
    start = end + 1;
  }
  commands.push_back({"xdg-open", address});
  return commands;
}

void OpenBrowser(const std::string& address) {
  for (std::vector<std::string> words : BrowserCommands(address)) {
    std::vector<char*> argv;
    // argv points into the strings of words, which must stay unchanged and alive until the spawn
    // call returns.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The browser's own chatter stays out of the panel's terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) continue;  // not installed: the next one
    // xdg-open returns at once, but a browser named in $BROWSER may stay until it is closed: it
    // is waited for beside the panel, which serves meanwhile.
    std::thread([child, program = words.front()] {
      int status = 0;
      if (waitpid(child, &status, 0) == child && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "tarvok panel: %s could not start a browser: open the address yourself\n", program.c_str());
      }
    }).detach();
    return;
  }
  std::fprintf(stderr, "tarvok panel: no browser to start (neither $BROWSER nor xdg-open): open the address yourself\n");
}
#endif

}  // namespace tarvok

// tarvok panel: the effect's control panel in the browser, served by the tool on the loopback
// address until Ctrl-C.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/commands.h"
#include "tools/interruption.h"
#include "tools/machine.h"
#include "tools/panel/panel_assets.h"
#include "tools/panel/panel_live.h"
#include "tools/panel/panel_machine.h"
#include "tools/panel/panel_routes.h"
#include "tools/panel/panel_server.h"
#include "tools/panel/panel_store.h"
#include "tools/panel/panel_token.h"
#include "tools/tool_error.h"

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
namespace {

struct PanelLine {
  std::string registry;  // machine file (the stand-in); this machine on Windows
  int port = 0;          // 0: any free port
  bool noOpen = false;   // only print the address
  int liveFeed = -1;     // started by tarvok live --panel: the descriptor of its feed
};

const char* ContentType(const std::string& name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// Hands the address to the user's browser; says so when there is none to start.
#if defined(_WIN32)
void OpenBrowser(const std::string& address) {
  const WideString wide = platform::Utf8ToUtf16(address);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) std::fprintf(stderr, "tarvok panel: no browser could be started: open the address yourself\n");
}
#else
// The browser commands to try, in order: each entry of $BROWSER (colon-separated, as other
// programs read it; "%s" in it stands for the address, else the address comes last), then
// xdg-open. Split into words here and started directly, never through a shell, so that neither
// the environment nor the address is read as a command line.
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
      if (i == end || entries[i] == ' ' || entries[i] == '\t') {
        if (word.empty()) continue;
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

int RunPanel(const PanelLine& line) {
  if (!kOwnRegistry && line.registry.empty()) throw UsageError("panel: give --registry MACHINE.reg (tarvok machine init writes one)");
  const PanelMachine machine(line.registry);
  machine.Load();  // a machine that does not load is reported now, not on the first page
  PanelStore store;
  PanelServer server(RandomToken(), line.port);
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& file = kEmbeddedFiles[i];
    const std::string name = file.name;
    const std::string content(reinterpret_cast<const char*>(file.data), file.size);
    server.Asset(name == "index.html" ? "/" : "/" + name, ContentType(name), content);
  }
  AddStatusRoutes(server, machine);
  AddSettingsRoutes(server, machine);
  AddPresetRoutes(server, machine, store);
  AddMeasureRoutes(server, store);
  const PanelLiveFeed live(line.liveFeed);
  AddLiveRoutes(server, live);

  std::printf("tarvok panel: %s on %s\n", server.Address().c_str(), machine.Name().c_str());
  const std::string readOnly = machine.ReadOnlyReason();
  if (!readOnly.empty()) std::printf("tarvok panel: read-only: %s\n", readOnly.c_str());
  std::printf("tarvok panel: Ctrl-C stops it\n");
  std::fflush(stdout);
  if (!line.noOpen) OpenBrowser(server.Address());
  server.Serve([&live] { return PendingInterruption() == 0 && !live.Ended(); });
  std::printf("tarvok panel: stopped%s\n", live.Ended() ? " (live has ended)" : "");
  return 0;
}

}  // namespace

void AddPanelCommand(CLI::App& app, CommandRun& run) {
  auto line = std::make_shared<PanelLine>();
  CLI::App* panel = app.add_subcommand("panel", "The effect's control panel in the browser");
  panel->footer(
      "Serves the control panel on 127.0.0.1 and opens the browser on its address (the system's\n"
      "default browser; on Linux $BROWSER, else xdg-open), which carries a random token: requests\n"
      "without it, or naming another host, are refused. Status, settings, presets (show, build,\n"
      "install, export) and measurement with design work on the machine as the commands do. A machine\n"
      "this user cannot change is shown read-only, with the reason. Ctrl-C stops it.");
  if (!kOwnRegistry) panel->add_option("--registry", line->registry, "Machine registry file")->required();
  panel->add_option("--port", line->port, "Port on 127.0.0.1 (default: any free one)")->check(CLI::Range(0, 65535));
  panel->add_flag("--no-open", line->noOpen, "Only print the address; do not start the browser");
#if !defined(_WIN32)
  // How tarvok live --panel starts it; not for users (the help leaves it out).
  panel->add_option("--live-feed", line->liveFeed)->group("")->check(CLI::Range(0, 1023));
#endif
  panel->callback([line, &run] { run = [line] { return RunPanel(*line); }; });
}

}  // namespace tarvok

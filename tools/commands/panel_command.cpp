// tarvok panel: the effect's control panel in the browser, served by the tool on the loopback
// address until Ctrl-C.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "tools/base/interruption.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/machine/machine.h"
#include "tools/panel/panel_assets.h"
#include "tools/panel/panel_machine.h"
#include "tools/panel/panel_routes.h"
#include "tools/panel/panel_server.h"
#include "tools/panel/panel_store.h"
#include "tools/panel/panel_token.h"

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
};

const char* ContentType(const std::string& name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

// Hands the address to the user's browser; says so when there is none to start.
void OpenBrowser(const std::string& address) {
#if defined(_WIN32)
  const WideString wide = platform::Utf8ToUtf16(address);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) std::fprintf(stderr, "tarvok panel: no browser could be started: open the address yourself\n");
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser's own chatter stays out of the panel's terminal.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char program[] = "xdg-open";
  std::string argument = address;
  char* argv[] = {program, argument.data(), nullptr};
  pid_t child = 0;
  const int failed = posix_spawnp(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // xdg-open hands the address on and returns at once.
  if (failed != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "tarvok panel: xdg-open could not start a browser: open the address yourself\n");
  }
#endif
}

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

  std::printf("tarvok panel: %s on %s\n", server.Address().c_str(), machine.Name().c_str());
  const std::string readOnly = machine.ReadOnlyReason();
  if (!readOnly.empty()) std::printf("tarvok panel: read-only: %s\n", readOnly.c_str());
  std::printf("tarvok panel: Ctrl-C stops it\n");
  std::fflush(stdout);
  if (!line.noOpen) OpenBrowser(server.Address());
  server.Serve([] { return PendingInterruption() == 0; });
  std::printf("tarvok panel: stopped\n");
  return 0;
}

}  // namespace

void AddPanelCommand(CLI::App& app, CommandRun& run) {
  auto line = std::make_shared<PanelLine>();
  CLI::App* panel = app.add_subcommand("panel", "The effect's control panel in the browser");
  panel->footer(
      "Serves the control panel on 127.0.0.1 and opens the browser on its address, which carries a\n"
      "random token: requests without it, or naming another host, are refused. Status, settings,\n"
      "presets (show, build, install, export) and measurement with design work on the machine as the\n"
      "commands do. Ctrl-C stops it.");
  if (!kOwnRegistry) panel->add_option("--registry", line->registry, "Machine registry file")->required();
  panel->add_option("--port", line->port, "Port on 127.0.0.1 (default: any free one)")->check(CLI::Range(0, 65535));
  panel->add_flag("--no-open", line->noOpen, "Only print the address; do not start the browser");
  panel->callback([line, &run] { run = [line] { return RunPanel(*line); }; });
}

}  // namespace tarvok

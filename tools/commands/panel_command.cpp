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
#include "tools/panel/panel_browser.h"
#include "tools/panel/panel_live.h"
#include "tools/panel/panel_machine.h"
#include "tools/panel/panel_routes.h"
#include "tools/panel/panel_server.h"
#include "tools/panel/panel_store.h"
#include "tools/panel/panel_token.h"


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

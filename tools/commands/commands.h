// The tool's subcommands. Each Add*Command registers its subcommand (with its --help) on the
// application and sets `run` to the work to do when that subcommand is chosen; the work throws
// UsageError or Failure and returns the exit status otherwise.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace tarvok {

using CommandRun = std::function<int()>;

void AddRenderCommand(CLI::App& app, CommandRun& run);
void AddDemoCommand(CLI::App& app, CommandRun& run);
void AddMachineCommands(CLI::App& app, CommandRun& run);
void AddPresetCommands(CLI::App& app, CommandRun& run);
void AddRegistrationCommands(CLI::App& app, CommandRun& run);
void AddMeasureCommands(CLI::App& app, CommandRun& run);
#if defined(_WIN32)
void AddEndpointCommands(CLI::App& app, CommandRun& run);  // install, uninstall, status
void AddInstallerCommands(CLI::App& app, CommandRun& run);  // the MSI's steps
#endif
void AddTargetsCommand(CLI::App& app, CommandRun& run);
#if defined(TARVOK_HAVE_JACK)
void AddLiveCommand(CLI::App& app, CommandRun& run);     // only where JACK was found
void AddMeasureCommand(CLI::App& app, CommandRun& run);  // likewise
#endif
#ifdef TARVOK_WITH_PANEL
void AddPanelCommand(CLI::App& app, CommandRun& run);  // only where the web library was found
#endif
#ifdef TARVOK_WITH_PLOTS
void AddPlotCommands(CLI::App& app, CommandRun& run);
#endif

}  // namespace tarvok

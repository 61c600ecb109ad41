// tarvok: runs the loudspeaker-correction effect on audio files as the audio engine would, builds
// and inspects presets, and registers the module, on a machine described by a registry file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "tools/commands.h"
#include "tools/tool_error.h"

int main(int argc, char** argv) {
  CLI::App app{
      "tarvok: play the audio engine for the Tarvok loudspeaker-correction effect.\n"
      "Runs the effect module on audio files exactly as the audio engine drives it, builds and inspects\n"
      "presets, and registers the module on a machine described by a registry file.",
      "tarvok"};
  app.require_subcommand(1);
  app.fallthrough(false);
  // Stays empty until the callback of the chosen subcommand fills it during the parse; the Add
  // functions keep references to it, so it must outlive them.
  tarvok::CommandRun run;
  tarvok::AddRenderCommand(app, run);
  tarvok::AddDemoCommand(app, run);
  tarvok::AddMachineCommands(app, run);
  tarvok::AddPresetCommands(app, run);
  tarvok::AddRegistrationCommands(app, run);
#ifdef TARVOK_WITH_PLOTS
  tarvok::AddPlotCommands(app, run);
#endif

  // The help requests derive from CLI::ParseError, so they must be caught before it, or asking for
  // help would end as a usage error.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::string command = "tarvok";
    // Follows the chosen subcommands down to the deepest one, so a mistake in `machine set` points
    // to `tarvok machine set --help`.
    for (const CLI::App* sub = &app; sub != nullptr;) {
      const auto chosen = sub->get_subcommands();
      sub = chosen.empty() ? nullptr : chosen.front();
      if (sub != nullptr) command += " " + sub->get_name();
    }
    std::fprintf(stderr, "%s: %s (see %s --help)\n", command.c_str(), error.what(), command.c_str());
    return tarvok::kExitUsage;
  }

  try {
    // An empty `run` means that the parse succeeded without any command setting it. std::exception
    // is caught last, because placed earlier it would also take the exceptions derived from it.
    return run ? run() : tarvok::kExitUsage;
  } catch (const tarvok::UsageError& error) {
    std::fprintf(stderr, "tarvok: %s\n", error.what());
    return tarvok::kExitUsage;
  } catch (const tarvok::Failure& error) {
    std::fprintf(stderr, "tarvok: %s\n", error.what());
    return tarvok::kExitFailure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvok: unexpected failure: %s\n", error.what());
    return tarvok::kExitFailure;
  }
}

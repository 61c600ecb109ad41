// tarvok: runs the loudspeaker-correction effect on audio files as the audio engine would, builds
// and inspects presets, and registers the module, on a machine described by a registry file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>

#include "tarvok_version.h"
#include "tools/base/interruption.h"
#include "tools/base/stack_limit.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"

#if defined(_WIN32)
#include <objbase.h>
#endif

namespace {

// The names of `app`'s subcommands, for messages: "build, show, install".
std::string CommandNames(const CLI::App& app) {
  std::string names;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
  }
  return names;
}

// When the command line names no command, or one that does not exist, where a command is
// expected: the message saying so with the commands there are; "" otherwise.
std::string CommandNameFault(const CLI::App& app, int argc, char** argv) {
  const CLI::App* at = &app;
  std::string command = "tarvok";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty() || argument[0] == '-') break;
    if (at->get_subcommands([](const CLI::App*) { return true; }).empty()) return "";
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->check_name(argument)) next = sub;
    }
    if (next == nullptr) {
      return command + ": " + argument + " is not a command (one of " + CommandNames(*at) + "; see " + command +
             " --help)";
    }
    at = next;
    command += " " + argument;
  }
  if (at->get_require_subcommand_min() > 0) {
    return command + ": give a command: " + CommandNames(*at) + " (see " + command + " --help)";
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "tarvok: play the audio engine for the Tarvok loudspeaker-correction effect.\n"
      "Runs the effect module on audio files exactly as the audio engine drives it, builds and inspects\n"
      "presets, and registers the module on a machine described by a registry file.",
      "tarvok"};
  app.set_version_flag("--version", "tarvok " TARVOK_VERSION_TEXT, "Print the version of the tool and its module");
  app.require_subcommand(1);
  app.fallthrough(false);
  tarvok::CommandRun run;
  tarvok::AddRenderCommand(app, run);
#if !defined(_WIN32)  // the demo plays on the built-in default machine, which is the stand-in's
  tarvok::AddDemoCommand(app, run);
#endif
  tarvok::AddMachineCommands(app, run);
  tarvok::AddPresetCommands(app, run);
  tarvok::AddRegistrationCommands(app, run);
  tarvok::AddMeasureCommands(app, run);
#if defined(_WIN32)
  tarvok::AddEndpointCommands(app, run);
  tarvok::AddInstallerCommands(app, run);
#endif
  tarvok::AddTargetsCommand(app, run);
#if defined(TARVOK_HAVE_JACK)
  tarvok::AddLiveCommand(app, run);
  tarvok::AddMeasureCommand(app, run);
#endif
#ifdef TARVOK_WITH_PLOTS
  tarvok::AddPlotCommands(app, run);
#endif
#ifdef TARVOK_WITH_PANEL
  tarvok::AddPanelCommand(app, run);
#endif

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    const std::string fault = CommandNameFault(app, argc, argv);
    if (!fault.empty()) {
      std::fprintf(stderr, "%s\n", fault.c_str());
      return tarvok::kExitUsage;
    }
    std::string command = "tarvok";
    for (const CLI::App* sub = &app; sub != nullptr;) {
      const auto chosen = sub->get_subcommands();
      sub = chosen.empty() ? nullptr : chosen.front();
      if (sub != nullptr) command += " " + sub->get_name();
    }
    std::fprintf(stderr, "%s: %s (see %s --help)\n", command.c_str(), error.what(), command.c_str());
    return tarvok::kExitUsage;
  }

  if (const std::string problem = tarvok::StackLimitProblem(); !problem.empty()) {
    std::fprintf(stderr, "tarvok: %s\n", problem.c_str());
    return tarvok::kExitFailure;
  }
#if defined(_WIN32)
  // The multithreaded apartment, as the audio engine's process has it.
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    std::fprintf(stderr, "tarvok: cannot start COM (CoInitializeEx failed)\n");
    return tarvok::kExitFailure;
  }
#endif
  tarvok::CatchInterruptions();
  try {
    return run ? run() : tarvok::kExitUsage;
  } catch (const tarvok::Interrupted& error) {
    std::fprintf(stderr, "tarvok: %s\n", error.what());
    return error.ExitStatus();
  } catch (const tarvok::UsageError& error) {
    std::fprintf(stderr, "tarvok: %s\n", error.what());
    return tarvok::kExitUsage;
  } catch (const tarvok::Failure& error) {
    // A call that a signal cut short fails; the signal is the reason.
    if (tarvok::PendingInterruption() != 0) {
      const tarvok::Interrupted interrupted(tarvok::PendingInterruption());
      std::fprintf(stderr, "tarvok: %s\n", interrupted.what());
      return interrupted.ExitStatus();
    }
    std::fprintf(stderr, "tarvok: %s\n", error.what());
    return tarvok::kExitFailure;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvok: unexpected failure: %s\n", error.what());
    return tarvok::kExitFailure;
  }
}

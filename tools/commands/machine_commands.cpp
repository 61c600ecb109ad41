// tarvok machine init: the built-in default machine written out as a registry file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "audio_engine/effect_module.h"
#include "platform/com.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/commands/machine_setting_commands.h"
#include "tools/machine/default_machine.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"
#include "tools/machine/module_path.h"

namespace tarvok {
namespace {

#if !defined(_WIN32)  // a Windows machine is the computer itself, not a file
// Filled while CLI11 parses and read later by RunMachineInit. file and registry are two ways to
// give one path, and MachineFileArgument settles which counts.
struct MachineInitLine {
  std::string file;      // registry file to write, as the positional FILE
  std::string registry;  // the same as --registry
  std::string module;  // module path override
  bool force = false;  // replace an existing file
};

int RunMachineInit(const MachineInitLine& line) {
  // The last argument is where get and set pass their list of names, because with --registry the
  // positional FILE is really the first of them. init takes no such list, hence nullptr.
  const std::string file = MachineFileArgument("machine init", line.file, line.registry, nullptr);
  MachineFileEdit edit = MachineFileEdit::ForReplacement(file);
  std::error_code error;
  // The error_code overload does not throw: when the path cannot be examined it returns false, and
  // the command goes on as if the file were absent.
  if (std::filesystem::exists(file, error) && !line.force) {
    throw Failure(file + ": already exists (use --force to replace it)");
  }
  EffectModule module(ResolveModulePath(line.module));
  BuildDefaultMachine(module);
  // Saving comes last, so an exception while resolving the module or building the machine leaves
  // before Save is reached.
  edit.Save();
  std::printf("%s: the default machine: endpoint %s, settings at their defaults, the example preset as "
              "\"%s\", module %s registered\n",
              file.c_str(), platform::Utf16ToUtf8(kDefaultEndpointGuid).c_str(), kDefaultPresetValue.Text(),
              module.Path().c_str());
  return 0;
}
#endif  // !_WIN32

}  // namespace

void AddMachineCommands(CLI::App& app, CommandRun& run) {
  CLI::App* machine = app.add_subcommand("machine", "Machines described by registry files");
  machine->require_subcommand(1);
#if defined(_WIN32)
  static_cast<void>(run);
#else
  auto line = std::make_shared<MachineInitLine>();
  CLI::App* init = machine->add_subcommand(
      "init",
      "Write the built-in default machine to a registry file for editing");
  init->footer(std::string("Write the built-in default machine to a registry file for editing: one active render endpoint\n"
      "whose speaker mode allows processing, the module registered, the five settings at their\n"
      "defaults and the example preset (a correction filter for 32000 to 192000 Hz) as \"") +
      kDefaultPresetValue.Text() + "\".");
  init->add_option("FILE", line->file, "Registry file to write (or give it with --registry)");
  init->add_option("--registry", line->registry, "Registry file to write");
  init->add_flag("--force", line->force, "Replace FILE if it exists");
  init->add_option("--module", line->module,
                   "The effect module to register (default: $TARVOK_MODULE, else the one built with this tool)");
  // Parsing only stores the closure; main calls it later, after its start-up checks. Capturing
  // line by value keeps the options alive once this function has returned, while run refers to
  // main's variable.
  init->callback([line, &run] { run = [line] { return RunMachineInit(*line); }; });
#endif  // !_WIN32
  AddMachineSettingCommands(*machine, run);
}

}  // namespace tarvok

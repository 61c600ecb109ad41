// tarvok register / unregister / registry show: the module's registration on a machine file, and
// a look into a machine file.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/commands/commands.h"
#include "tools/machine/machine.h"
#include "tools/machine/module_registration.h"
#if !defined(_WIN32)
#include "tools/machine/registry_listing.h"
#endif
#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

struct RegistrationLine {
  std::string registry;  // machine file
  std::string module;    // module path override
};

int RunRegistration(const RegistrationLine& line, bool registering) {
  ChangeModuleRegistration(line.registry, line.module, registering);
  return 0;
}

#if !defined(_WIN32)
struct ShowLine {
  std::string file;      // machine file, as the first positional
  std::string registry;  // machine file, as --registry
  std::string key;       // key to list, empty for all
};

int RunShow(const ShowLine& line) {
  std::vector<std::string> keys;
  if (!line.key.empty()) keys.push_back(line.key);
  // A single positional lands in file even when --registry names the machine, so the key list goes
  // along by address and can grow in this call; that is why its size is checked afterwards, not
  // before.
  const std::string machine = MachineFileArgument("registry show", line.file, line.registry, &keys);
  if (keys.size() > 1) throw UsageError("registry show: at most one KEY");
  // The machine is loaded before anything is printed, so an exception here leaves standard output
  // empty.
  LoadMachineFile(machine);
  // Without a key the whole registry is listed. fputs prints the listing as it is, so a percent
  // sign in the data is not taken as a format.
  std::fputs(ListRegistry(keys.empty() ? "" : keys.front(), machine).c_str(), stdout);
  return 0;
}
#endif  // !_WIN32

// Builds either register or unregister, which differ in name, help text and the flag passed on;
// each call makes its own RegistrationLine, so their options do not mix.
void AddRegistration(CLI::App& app, CommandRun& run, bool registering) {
  auto line = std::make_shared<RegistrationLine>();
  CLI::App* command = app.add_subcommand(registering ? "register" : "unregister",
                                         registering ? std::string("Register the module on ") + kMachineWords
                                                     : std::string("Unregister the module from ") + kMachineWords);
  command->footer(registering
                      ? "Runs the module's DllRegisterServer on the machine and saves it: the COM class, the AppID, the\n"
                        "type library and the effect's entry under AudioEngine\\AudioProcessingObjects."
                      : "Runs the module's DllUnregisterServer on the machine and saves it (the AppID entries stay).");
  CLI::Option* registry = command->add_option("--registry", line->registry, kRegistryOptionHelp);
  // In a build without a registry of its own to change, the command must say which machine file to
  // use.
  if (!kOwnRegistry) registry->required();
  command->add_option("--module", line->module,
                      "The effect module (default: $TARVOK_MODULE, else the one built with this tool)");
  // registering is captured by value because the parameter is gone when the callback runs; line is
  // shared for the same reason, and run belongs to the caller, who must keep it until parsing is
  // over.
  command->callback([line, &run, registering] { run = [line, registering] { return RunRegistration(*line, registering); }; });
}

}  // namespace

void AddRegistrationCommands(CLI::App& app, CommandRun& run) {
  AddRegistration(app, run, true);
  AddRegistration(app, run, false);
#if !defined(_WIN32)  // Windows has reg query for its own registry

  CLI::App* registry = app.add_subcommand("registry", "Look into machine registry files");
  registry->require_subcommand(1);
  auto line = std::make_shared<ShowLine>();
  CLI::App* show = registry->add_subcommand("show", "List the keys and values of a machine file, all or below KEY");
  // Declaration order decides the positionals: the first word becomes MACHINE and the second KEY.
  show->add_option("MACHINE", line->file, "Machine registry file (or give it with --registry)");
  show->add_option("--registry", line->registry, "Machine registry file");
  show->add_option("KEY", line->key,
                   std::string("Key to list, e.g. HKLM\\") + kMakerKeyPath.Text() + " (default: everything)");
  show->callback([line, &run] { run = [line] { return RunShow(*line); }; });
#endif  // !_WIN32
}

}  // namespace tarvok

// tarvok installer after-install / before-remove / remove-settings: the steps of the MSI that are
// not files, run by the installer as the system and not shown in --help.
#include <CLI/CLI.hpp>

#include "tools/commands/commands.h"
#include "tools/windows/installer_steps.h"

namespace tarvok {

void AddInstallerCommands(CLI::App& app, CommandRun& run) {
  CLI::App* installer = app.add_subcommand("installer", "Steps the MSI runs");
  installer->group("");  // not for users: the installer runs them
  installer->require_subcommand(1);
  installer->add_subcommand("after-install", "Register the module beside tarvok.exe, put tarvok.exe's folder on PATH")
      ->callback([&run] { run = [] { return AfterInstall(); }; });
  installer
      ->add_subcommand("before-remove", "Uninstall from endpoints, unregister the module, take the folder off PATH")
      ->callback([&run] { run = [] { return BeforeRemove(); }; });
  installer->add_subcommand("remove-settings", "Delete the product's settings, presets and stored wisdom")
      ->callback([&run] { run = [] { return RemoveSettings(); }; });
}

}  // namespace tarvok

// tarvok install / uninstall / status: the effect as one of a render endpoint's effects on this
// Windows machine, where the audio engine loads it.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "apo/settings/registry_layout.h"
#include "tools/commands/commands.h"
#include "tools/windows/endpoint_change.h"
#include "tools/windows/windows_status.h"

namespace tarvok {
namespace {

// Adds the options that install and uninstall have in common. They are bound to the fields of
// `*line`, and no copy of the pointer is kept here, so the caller's callback has to hold one until
// parsing is over.
void AddEndpointOptions(CLI::App* command, const std::shared_ptr<EndpointChangeRequest>& line) {
  command->add_option("--endpoint", line->endpoint, "The render endpoint's GUID (see tarvok status)");
  command->add_flag("--default", line->useDefault, "The default render endpoint (also when no --endpoint is given)");
  command->add_flag("--restart-audio", line->restartAudio, "Restart the audio service afterwards (administrator)");
}

}  // namespace

void AddEndpointCommands(CLI::App& app, CommandRun& run) {
  // Each of the two subcommands gets a request of its own, as both bind the same option names;
  // what is parsed for one cannot reach the other.
  auto install = std::make_shared<EndpointChangeRequest>();
  CLI::App* installCommand = app.add_subcommand("install", "Put the effect on a render endpoint, where the audio engine loads it");
  installCommand->footer(
      "Writes the effect's class into the endpoint's " + std::string(kEndpointFxPropertiesKeyName.Text()) +
      " key: into the post-mix slot where the\n"
      "driver declares only the legacy slots, else first in the endpoint-effect list (,15), the driver's\n"
      "own effects after it. Sets the speaker mode to 1. Keeps every value it replaces for tarvok\n"
      "uninstall. Needs an administrator prompt, and the module registered (the installer does that).\n"
      "Without --endpoint: the default endpoint, as machine get/set.");
  AddEndpointOptions(installCommand, install);
  installCommand->add_flag("--enable-enhancements", install->enableEnhancements,
                           "Clear the endpoint's \"Disable all enhancements\" (uninstall sets it back)");
  // Two steps: CLI11 calls the outer lambda once the subcommand is parsed, and that only stores
  // the inner one in `run`. The endpoint is touched when `run` is called, with the request
  // complete. The inner lambda returns 0 itself, so a failure has to leave as an exception.
  installCommand->callback([install, &run] { run = [install] { InstallOnEndpoint(*install); return 0; }; });

  auto uninstall = std::make_shared<EndpointChangeRequest>();
  CLI::App* uninstallCommand =
      app.add_subcommand("uninstall", "Put back the endpoint's effect from before tarvok install");
  AddEndpointOptions(uninstallCommand, uninstall);
  uninstallCommand->callback([uninstall, &run] { run = [uninstall] { UninstallFromEndpoint(*uninstall); return 0; }; });

  CLI::App* statusCommand =
      app.add_subcommand("status", "Every render endpoint and where its effects are, the module, the settings");
  // Status takes no options, so there is no request to keep alive; only `run` is captured, by
  // reference, and it must still exist when the command line is parsed.
  statusCommand->callback([&run] { run = [] { PrintWindowsStatus(); return 0; }; });
}

}  // namespace tarvok

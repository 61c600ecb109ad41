// tarvok install / uninstall / status: the effect as a render endpoint's global effect on this
// Windows machine.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>

#include "audio_engine/effect_module.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/commands.h"
#include "tools/installed_preset.h"
#include "tools/machine.h"
#include "tools/tool_error.h"
#include "tools/windows/endpoint_effect.h"

namespace tarvok {
namespace {

// Filled in by the command-line parser and read later, when the chosen command runs; install and
// uninstall each have their own.
struct EndpointLine {
  std::string endpoint;       // --endpoint GUID
  bool useDefault = false;    // --default
  bool restartAudio = false;  // --restart-audio
};

// Giving both options is a usage error; giving neither means the same as --default. The default
// endpoint's GUID also goes through ChooseEndpoint, so both ways end in the same lookup.
WideString ChosenEndpoint(const EndpointLine& line) {
  if (!line.endpoint.empty() && line.useDefault) throw UsageError("give --endpoint GUID or --default, not both");
  if (!line.endpoint.empty()) return ChooseEndpoint(line.endpoint, "this machine");
  return ChooseEndpoint(platform::Utf16ToUtf8(DefaultRenderEndpoint()), "this machine");
}

// Runs after the registry change is done and reported, so a restart that throws leaves the change
// in place.
void FinishChange(const EndpointLine& line) {
  if (line.restartAudio) {
    RestartAudioService();
    std::printf("restarted the audio service\n");
  } else {
    std::printf(
        "the audio engine loads it when the audio service restarts: run this again with --restart-audio, "
        "or \"net stop audiosrv\" and \"net start audiosrv\" as administrator\n");
  }
}

int RunInstall(const EndpointLine& line) {
  const WideString endpoint = ChosenEndpoint(line);
  // Checked before anything is written, so an endpoint is not pointed at a class whose module is
  // not registered.
  if (RegisteredModulePath().empty()) {
    throw Failure("the effect's module is not registered: run \"tarvok register\" (or the installer) first");
  }
  const EndpointChange change = InstallOnEndpoint(endpoint);
  std::printf("%s: installed the effect: %s\n", change.endpoint.c_str(), change.description.c_str());
  FinishChange(line);
  return 0;
}

// Unlike install, this does not ask for a registered module, so an endpoint can be restored after
// the module has been unregistered.
int RunUninstall(const EndpointLine& line) {
  const EndpointChange change = UninstallFromEndpoint(ChosenEndpoint(line));
  std::printf("%s: uninstalled the effect: %s\n", change.endpoint.c_str(), change.description.c_str());
  FinishChange(line);
  return 0;
}

// Shows a setting as name=number, or name=default when ReadDword returns nothing. The cast prints
// the stored 32 bits as signed: 0xFFFFFFFF comes out as -1.
std::string SettingText(const WCHAR* name) {
  const auto value = ReadDword(HKEY_LOCAL_MACHINE, kSettingsPath, name);
  return platform::Utf16ToUtf8(name) + "=" + (value ? std::to_string(static_cast<int32_t>(*value)) : "default");
}

// Only reads, and reports an unregistered module, no carrying endpoint or no preset as text rather
// than as an error: each of these still ends with exit status 0.
int RunStatus() {
  const std::string module = RegisteredModulePath();
  if (module.empty()) {
    std::printf("module     not registered\n");
  } else {
    const std::string version = ModuleFileVersion(module);
    std::printf("module     %s, version %s\n", module.c_str(),
                version.empty() ? "unknown (no version resource)" : version.c_str());
  }
  const std::vector<WideString> carrying = EndpointsCarryingTheEffect();
  if (carrying.empty()) std::printf("endpoints  none carries the effect\n");
  for (const WideString& endpoint : carrying) {
    const auto speakerMode = ReadDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesPath(endpoint), kSpeakerModeValue);
    // The same key InstallOnEndpoint creates. An endpoint can carry the effect without it, when
    // something else wrote the value, and uninstall would then refuse it.
    const bool recorded = KeyExists(HKEY_LOCAL_MACHINE, WideString(kInstallRecordsPath) + L"\\" + endpoint);
    std::printf("endpoint   %s carries the effect (%s, speaker mode %s%s)\n", platform::Utf16ToUtf8(endpoint).c_str(),
                IsEndpointActive(endpoint) ? "active" : "not active",
                speakerMode ? std::to_string(*speakerMode).c_str() : "absent",
                recorded ? "; tarvok uninstall restores the previous effect" : "; not installed by tarvok");
  }
  std::printf("settings   %s %s %s %s %s\n", SettingText(L"TarvokEnabled").c_str(),
              SettingText(L"Tarvok3dEnabled").c_str(), SettingText(L"TarvokAutoVolumeEnabled").c_str(),
              SettingText(L"3DSoundTarget").c_str(), SettingText(L"DisableSpeakerModeMonitoring").c_str());
  // With several carrying endpoints only the first is looked up, so the preset line describes that
  // one.
  const InstalledPreset preset = FindInstalledPreset(carrying.empty() ? WideString() : carrying.front());
  std::printf("preset     %s\n", preset.found
                                     ? (preset.where + ", " + std::to_string(preset.bytes.size()) + " bytes").c_str()
                                     : "none installed (the effect runs without filters)");
  return 0;
}

// The parser stores into the fields of *line by reference while it parses, so the object has to
// outlive this call; the callers' callbacks hold the shared pointer for that.
void AddEndpointOptions(CLI::App* command, const std::shared_ptr<EndpointLine>& line) {
  command->add_option("--endpoint", line->endpoint, "The render endpoint's GUID (see tarvok status)");
  command->add_flag("--default", line->useDefault, "The default render endpoint (also when no --endpoint is given)");
  command->add_flag("--restart-audio", line->restartAudio, "Restart the audio service afterwards (administrator)");
}

}  // namespace

void AddEndpointCommands(CLI::App& app, CommandRun& run) {
  auto install = std::make_shared<EndpointLine>();
  CLI::App* installCommand = app.add_subcommand("install", "Make the effect a render endpoint's global effect");
  installCommand->footer(
      "Writes the effect's class as the endpoint's global effect in its FxProperties key and sets its\n"
      "speaker mode to 1, keeping the values it replaces for tarvok uninstall. Needs an administrator\n"
      "prompt, and the module registered (the installer does that).");
  AddEndpointOptions(installCommand, install);
  // Parsing only stores the command in run; the work happens when run is invoked. The inner lambda
  // holds its own copy of the shared pointer, while run is captured by reference and must still
  // exist when the command line is parsed.
  installCommand->callback([install, &run] { run = [install] { return RunInstall(*install); }; });

  auto uninstall = std::make_shared<EndpointLine>();
  CLI::App* uninstallCommand =
      app.add_subcommand("uninstall", "Put back the endpoint's effect from before tarvok install");
  AddEndpointOptions(uninstallCommand, uninstall);
  uninstallCommand->callback([uninstall, &run] { run = [uninstall] { return RunUninstall(*uninstall); }; });

  CLI::App* statusCommand = app.add_subcommand("status", "Which endpoints carry the effect, the module, the settings");
  statusCommand->callback([&run] { run = [] { return RunStatus(); }; });
}

}  // namespace tarvok

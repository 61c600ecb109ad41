/*
 * Implements `machine set` and `machine get`, which write and read the effect's settings in a
 * machine's registry. AddMachineSettingCommands only declares the options; a parsed subcommand
 * leaves a closure in `run`, which is called once parsing has succeeded. RunSet parses its
 * assignments, opens the machine, writes through WriteSettings and saves last. RunGet narrows the
 * known settings to the one asked for, loads the machine and prints what ReadSettings finds. Both
 * look for an endpoint only when a setting is stored under one.
 */
#include "tools/machine_setting_commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/json_writer.h"
#include "tools/machine.h"
#include "tools/machine_file_edit.h"
#include "tools/setting_change.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

struct MachineSettingLine {
  std::string file;                      // machine registry file
  std::vector<std::string> assignments;  // set: NAME=VALUE...; get: at most one NAME
  std::string endpoint;                  // endpoint GUID; empty: the first active render endpoint
  bool json = false;
};

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, so each char goes through unsigned char first.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The machine whose settings these are: a machine file here, the computer's own registry on
// Windows.
void LoadMachine(const MachineSettingLine& line) {
#if defined(_WIN32)
  static_cast<void>(line);
#else
  LoadMachineFile(line.file);
#endif
}

// What the effect reads when the value is absent.
std::string AbsentMeaning(const std::string& name) {
  // The names are compared exactly, so they must be spelled as SettingChange::name has them, not
  // as the user typed them.
  if (name == "TarvokEnabled" || name == "Tarvok3dEnabled" || name == "TarvokAutoVolumeEnabled") return "reads as 1";
  if (name == "3DSoundTarget") return "a flat target curve";
  return "reads as 0";
}

int RunSet(const MachineSettingLine& line) {
  if (line.assignments.empty()) throw UsageError("machine set: give at least one NAME=VALUE");
  std::vector<SettingChange> settings;
  // All assignments are parsed before the machine is opened, so a mistake in the third one stops
  // the command before the first is written.
  for (const std::string& assignment : line.assignments) settings.push_back(ParseSetting("machine set", assignment));
  MachineFileEdit edit(line.file, MachineFileEdit::Missing::Fails);
  const std::string machine = MachineName(line.file);
  const WideString endpoint = WriteSettings(settings, line.endpoint, machine);
  // An exception from WriteSettings leaves the function before this line, so a half-written set is
  // not saved.
  edit.Save();
  for (const SettingChange& setting : settings) {
    // The value prints as the unsigned DWORD, so -1 shows as 4294967295. The temporary string
    // behind the endpoint's text lives until printf returns.
    std::printf("%s: %s=%u%s\n", machine.c_str(), setting.name.c_str(), setting.value,
                setting.endpointValue ? (" (endpoint " + platform::Utf16ToUtf8(endpoint) + ")").c_str() : "");
  }
  return 0;
}

int RunGet(const MachineSettingLine& line) {
  // The option collects its names in a vector, so the limit of one is kept here.
  if (line.assignments.size() > 1) throw UsageError("machine get: at most one NAME");
  std::vector<SettingChange> settings = KnownSettings();
  if (!line.assignments.empty()) {
    const std::string wanted = Lower(line.assignments.front());
    // Comparing in lower case makes NAME case-insensitive; when nothing is left, the name is
    // unknown, and that is reported before the machine is loaded.
    std::erase_if(settings, [&](const SettingChange& setting) { return Lower(setting.name) != wanted; });
    if (settings.empty()) {
      throw UsageError("machine get " + line.assignments.front() + ": unknown setting (one of " + SettingNamesText() + ")");
    }
  }
  LoadMachine(line);
  WideString endpoint;
  for (const SettingChange& setting : settings) {
    // A setting outside the endpoint needs no lookup, so `get TarvokEnabled` does not ask for an
    // endpoint. Once one is found, the later settings share it.
    if (setting.endpointValue && endpoint.empty()) endpoint = ChooseEndpoint(line.endpoint, MachineName(line.file));
  }
  JsonWriter json;
  json.BeginObject();
  std::string text;
  for (const SettingReading& reading : ReadSettings(settings, endpoint)) {
    const std::string& name = reading.setting.name;
    json.Key(name);
    // This tests whether the value is present, not its number: a stored 0 prints as NAME=0, an
    // absent value as null or "not set".
    if (reading.value) {
      json.Integer(*reading.value);
      text += name + "=" + std::to_string(*reading.value) + "\n";
    } else {
      json.Null();
      text += name + " not set (" + reading.absentMeaning + ")\n";
    }
  }
  json.EndObject();
  std::fputs(line.json ? json.Text().c_str() : text.c_str(), stdout);
  return 0;
}

}  // namespace

// Gives one reading per setting in the order given. `endpoint` may be empty only when no setting
// has endpointValue, since the key path is built from it.
std::vector<SettingReading> ReadSettings(const std::vector<SettingChange>& settings, const WideString& endpoint) {
  std::vector<SettingReading> readings;
  for (const SettingChange& setting : settings) {
    readings.push_back({setting, ReadDword(HKEY_LOCAL_MACHINE, ChangeKeyPath(setting, endpoint), setting.valueName),
                        AbsentMeaning(setting.name)});
  }
  return readings;
}

// Writes in the order given, so of two assignments to one name the last stays. There is no
// rollback: a failure part of the way keeps the values already written to the registry. Returns
// the endpoint used, or an empty string when no setting needed one.
WideString WriteSettings(const std::vector<SettingChange>& settings, const std::string& requestedEndpoint,
                         const std::string& machine) {
  WideString endpoint;
  for (const SettingChange& setting : settings) {
    if (setting.endpointValue && endpoint.empty()) endpoint = ChooseEndpoint(requestedEndpoint, machine);
    WriteDword(HKEY_LOCAL_MACHINE, ChangeKeyPath(setting, endpoint), setting.valueName, setting.value);
  }
  return endpoint;
}

void AddMachineSettingCommands(CLI::App& machine, CommandRun& run) {
  // Parsing fills this line after the function has returned, and the command reads it later still,
  // so the callback and the closure in `run` each hold a share of it. `run` itself is held by
  // reference and must outlive the parsing.
  auto set = std::make_shared<MachineSettingLine>();
  CLI::App* setCommand = machine.add_subcommand("set", "Write settings into a machine file");
  const std::string file = kOwnRegistry ? "" : "FILE ";  // Windows: the computer's own registry
  setCommand->footer("tarvok machine set " + file + "NAME=VALUE... writes the settings (under HKLM\\SOFTWARE\\Mirelund\\TARVOKAPO\\\n"
                     "Settings) and the endpoint's values (in its FxProperties key) as REG_DWORD:\n" +
                     SettingMeaningsText());
  // With the computer's own registry there is no FILE option, and `file` stays empty.
  if (!kOwnRegistry) setCommand->add_option("FILE", set->file, "Machine registry file")->required();
  setCommand->add_option("NAME=VALUE", set->assignments, "Settings to write")->required();
  setCommand->add_option("--endpoint", set->endpoint,
                         "Endpoint for SpeakerMode and BypassRequest (default: the first active render endpoint)");
  setCommand->callback([set, &run] { run = [set] { return RunSet(*set); }; });

  auto get = std::make_shared<MachineSettingLine>();
  CLI::App* getCommand = machine.add_subcommand("get", "Read settings from a machine file");
  getCommand->footer("tarvok machine get " + file + "[NAME] prints each setting as NAME=VALUE, or says that it is not set and\n"
                     "what the effect then reads:\n" +
                     SettingMeaningsText());
  if (!kOwnRegistry) getCommand->add_option("FILE", get->file, "Machine registry file")->required();
  getCommand->add_option("NAME", get->assignments, "Only this setting");
  getCommand->add_option("--endpoint", get->endpoint,
                         "Endpoint for SpeakerMode and BypassRequest (default: the first active render endpoint)");
  getCommand->add_flag("--json", get->json, "Print as JSON (null for a setting that is not set)");
  getCommand->callback([get, &run] { run = [get] { return RunGet(*get); }; });
}

}  // namespace tarvok

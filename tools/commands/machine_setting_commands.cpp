/*
 * Prints and changes the effect's settings and an endpoint's values, on a machine file or, on
 * Windows, in the computer's own registry. Parsing fills a MachineSettingLine and leaves a closure
 * in run, which main calls afterwards. Both commands first settle the machine file, which can also
 * move a misplaced first name back into the list, and then check the names before touching the
 * machine. Writing goes through a MachineFileEdit that must be saved; reading loads the machine
 * and builds JSON and plain text side by side.
 */
#include "tools/commands/machine_setting_commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "platform/com.h"
#include "tools/base/json_writer.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"
#include "tools/machine/machine_settings.h"
#include "tools/machine/setting_change.h"

namespace tarvok {
namespace {

struct MachineSettingLine {
  std::string file;                      // machine registry file, as the first positional
  std::string registry;                  // the same as --registry
  std::vector<std::string> assignments;  // set: NAME=VALUE...; get: at most one NAME
  std::string endpoint;                  // endpoint GUID; empty: the first active render endpoint
  bool json = false;
};

// Used to compare setting names without regard to case. The lambda takes unsigned char because
// std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
// be.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The machine whose settings these are: a machine file here (with --registry the positional
// FILE was the first NAME), the computer's own registry on Windows.
std::string MachineFile(const std::string& command, MachineSettingLine& line) {
  // Takes the line by non-const reference because assignments may gain the name that parsing put
  // into file. Call it before looking at assignments.
  return MachineFileArgument(command, line.file, line.registry, &line.assignments);
}
void LoadMachine(const std::string& file) {
#if defined(_WIN32)
  static_cast<void>(file);
#else
  LoadMachineFile(file);
#endif
}

int RunSet(MachineSettingLine line) {
  // Without --registry the first positional fills file, so "machine set SpeakerMode=1" leaves
  // "SpeakerMode=1" there. With --registry that is expected, and MachineFile sorts it out. A
  // machine file with = in its name therefore has to be given with --registry.
  if (line.registry.empty() && line.file.find('=') != std::string::npos) {
    throw UsageError("machine set: " + line.file +
                     " stands where the machine file goes (FILE NAME=VALUE... or --registry FILE NAME=VALUE...)");
  }
  const std::string file = MachineFile("machine set", line);
  if (line.assignments.empty()) throw UsageError("machine set: give at least one NAME=VALUE");
  std::vector<SettingChange> settings;
  // Every assignment is parsed before the edit is opened, so a bad one late in the list stops the
  // command with nothing written.
  for (const std::string& assignment : line.assignments) settings.push_back(ParseSetting("machine set", assignment));
  MachineFileEdit edit(file, MachineFileEdit::Missing::Fails);
  const std::string machine = MachineName(file);
  const WideString endpoint = WriteSettings(settings, line.endpoint, machine);
  // Results are printed after Save, so a failed save reports no setting as written.
  edit.Save();
  for (const SettingChange& setting : settings) {
    std::printf("%s: %s=%s%s\n", machine.c_str(), setting.name.c_str(), ValueText(setting, setting.value).c_str(),
                setting.endpointValue ? (" (endpoint " + platform::Utf16ToUtf8(endpoint) + ")").c_str() : "");
  }
  return 0;
}

int RunGet(MachineSettingLine line) {
  const std::string file = MachineFile("machine get", line);
  std::vector<SettingChange> settings;
  for (const std::string& name : line.assignments) {
    // known lives for one pass of the loop, so the match is copied into settings before the
    // iterator into it goes stale.
    const std::vector<SettingChange> known = KnownSettings();
    const auto found = std::find_if(known.begin(), known.end(),
                                    [&](const SettingChange& setting) { return Lower(setting.name) == Lower(name); });
    if (found == known.end()) {
      throw UsageError("machine get " + name + ": unknown setting (one of " + SettingNamesText() + ")");
    }
    settings.push_back(*found);
  }
  // No names means the full list. Names are checked before the machine is loaded, so a misspelt
  // one is reported first.
  if (settings.empty()) settings = KnownSettings();
  LoadMachine(file);
  WideString endpoint;
  for (const SettingChange& setting : settings) {
    // An endpoint is looked up only when a requested setting belongs to one, so reading the other
    // settings does not depend on finding an endpoint. Once found, it serves the remaining
    // settings too.
    if (setting.endpointValue && endpoint.empty()) endpoint = ChooseEndpoint(line.endpoint, MachineName(file));
  }
  JsonWriter json;
  json.BeginObject();
  std::string text;
  for (const SettingReading& reading : ReadSettings(settings, endpoint)) {
    const std::string& name = reading.setting.name;
    json.Key(name);
    if (reading.value) {
      // Values are stored as unsigned REG_DWORDs, but this one is signed: a stored 4294967290
      // comes out as -6.
      if (reading.setting.soundTarget) {
        json.Integer(static_cast<int32_t>(*reading.value));
      } else {
        json.Integer(*reading.value);
      }
      text += name + "=" + ValueText(reading.setting, *reading.value) + "\n";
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

void AddMachineSettingCommands(CLI::App& machine, CommandRun& run) {
  auto set = std::make_shared<MachineSettingLine>();
  CLI::App* setCommand = machine.add_subcommand("set", std::string("Write settings into ") + kMachineWords);
  const std::string file = kOwnRegistry ? "" : "FILE ";  // Windows: the computer's own registry
  // The settings key's path broken before its last name, as the line has room for.
  const std::string settingsKey = kSettingsKeyPath.Text();
  const std::size_t lastName = settingsKey.rfind('\\') + 1;
  setCommand->footer("tarvok machine set " + file + "NAME=VALUE... writes the settings (under HKLM\\" +
                     settingsKey.substr(0, lastName) + "\n" + settingsKey.substr(lastName) +
                     ") and the endpoint's values (in its " + kEndpointFxPropertiesKeyName.Text() +
                     " key) as REG_DWORD:\n" + SettingMeaningsText());
  if (!kOwnRegistry) {
    // CLI11 fills positionals in the order they are added, so FILE has to come before NAME=VALUE.
    // On Windows neither file option exists, and the first positional is already an assignment.
    setCommand->add_option("FILE", set->file, "Machine registry file (or give it with --registry)");
    setCommand->add_option("--registry", set->registry, "Machine registry file");
  }
  setCommand->add_option("NAME=VALUE", set->assignments, "Settings to write");
  setCommand->add_option("--endpoint", set->endpoint,
                         "Endpoint for SpeakerMode and BypassRequest (default: the first active render endpoint)");
  setCommand->callback([set, &run] { run = [set] { return RunSet(*set); }; });

  auto get = std::make_shared<MachineSettingLine>();
  CLI::App* getCommand = machine.add_subcommand("get", std::string("Read settings from ") + kMachineWords);
  getCommand->footer("tarvok machine get " + file + "[NAME...] prints each setting (or the ones named) as NAME=VALUE, or\n"
                     "says that it is not set and what the effect then reads:\n" +
                     SettingMeaningsText());
  if (!kOwnRegistry) {
    getCommand->add_option("FILE", get->file, "Machine registry file (or give it with --registry)");
    getCommand->add_option("--registry", get->registry, "Machine registry file");
  }
  getCommand->add_option("NAME", get->assignments, "Only these settings");
  getCommand->add_option("--endpoint", get->endpoint,
                         "Endpoint for SpeakerMode and BypassRequest (default: the first active render endpoint)");
  getCommand->add_flag("--json", get->json, "Print as JSON (null for a setting that is not set)");
  // The closure owns the parsed line through the shared pointer, and RunGet works on its own copy,
  // which MachineFile may alter.
  getCommand->callback([get, &run] { run = [get] { return RunGet(*get); }; });
}

}  // namespace tarvok

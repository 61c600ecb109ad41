#include "tools/machine/setting_change.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "platform/testing.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"

namespace tarvok {
namespace {

struct KnownSetting {
  const char* name;             // as the tool spells it
  const WCHAR* valueName;       // registry value name
  bool endpointValue;           // in FxProperties rather than the settings key
};

const KnownSetting kSettings[] = {
    {"TarvokEnabled", WIDE("TarvokEnabled"), false},
    {"Tarvok3dEnabled", WIDE("Tarvok3dEnabled"), false},
    {"TarvokAutoVolumeEnabled", WIDE("TarvokAutoVolumeEnabled"), false},
    {"3DSoundTarget", WIDE("3DSoundTarget"), false},
    {"DisableSpeakerModeMonitoring", WIDE("DisableSpeakerModeMonitoring"), false},
    {"SpeakerMode", kSpeakerModeValue, true},
    {"BypassRequest", kBypassRequestValue, true},
};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool ParseDword(const std::string& text, uint32_t* value) {
  const std::string word = Lower(text);
  if (word == "on" || word == "true" || word == "yes") return *value = 1, true;
  if (word == "off" || word == "false" || word == "no") return *value = 0, true;
  if (word.empty()) return false;
  errno = 0;
  char* end = nullptr;
  if (word[0] == '-') {
    const long long number = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < INT32_MIN) return false;
    *value = static_cast<uint32_t>(static_cast<int32_t>(number));
    return true;
  }
  const unsigned long long number = std::strtoull(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", seconds);
  return text;
}

}  // namespace

std::string SettingNamesText() {
  std::string names;
  for (const KnownSetting& setting : kSettings) {
    if (!names.empty()) names += ", ";
    names += setting.name;
  }
  return names;
}

std::string SettingMeaningsText() {
  return "  TarvokEnabled=1|0            1 (default): the effect processes; 0: it passes every channel through\n"
         "  Tarvok3dEnabled=1|0          1 (default): the 3D stage (crossfeed, filters shaped toward the target\n"
         "                               curve) runs on stereo streams; 0: it does not\n"
         "  TarvokAutoVolumeEnabled=1|0  1 (default): the automatic volume runs on stereo streams; 0: it does not\n"
         "  3DSoundTarget=0..4           the target curve of the 3D stage (see tarvok targets); any other value\n"
         "                               or none: a flat curve\n"
         "  DisableSpeakerModeMonitoring=0|1\n"
         "                               0 (default): the effect processes only while the endpoint's\n"
         "                               SpeakerMode is 1; 1: whatever the speaker mode\n"
         "  SpeakerMode=N                the endpoint's speaker mode; the effect processes only at 1 (absent\n"
         "                               reads as 0), unless DisableSpeakerModeMonitoring is 1\n"
         "  BypassRequest=1|0            1: the endpoint asks for a bypass and the effect passes through; 0 or\n"
         "                               absent: no request\n"
         "Values are numbers (decimal, -N, 0xHEX) or on/off; a switch reads any value but 0 as on.";
}

std::vector<SettingChange> KnownSettings() {
  std::vector<SettingChange> all;
  for (const KnownSetting& setting : kSettings) {
    SettingChange known;
    known.name = setting.name;
    known.endpointValue = setting.endpointValue;
    known.valueName = setting.valueName;
    all.push_back(known);
  }
  return all;
}

SettingChange ParseSettingChange(double seconds, const std::string& assignment) {
  SettingChange change = ParseSetting("--at " + SecondsText(seconds), assignment);
  change.seconds = seconds;
  return change;
}

SettingChange ParseSetting(const std::string& option, const std::string& assignment) {
  const double seconds = 0;
  const std::string quoted = option + " " + assignment;
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw UsageError(quoted + ": expected NAME=VALUE");
  const std::string name = Lower(assignment.substr(0, equals));
  for (const KnownSetting& setting : kSettings) {
    if (Lower(setting.name) != name) continue;
    SettingChange change;
    change.seconds = seconds;
    change.name = setting.name;
    change.endpointValue = setting.endpointValue;
    change.valueName = setting.valueName;
    if (!ParseDword(assignment.substr(equals + 1), &change.value)) {
      throw UsageError(quoted + ": the value must be a 32-bit number (or on/off)");
    }
    return change;
  }
  throw UsageError(quoted + ": unknown setting (one of " + SettingNamesText() + ")");
}

WideString ChangeKeyPath(const SettingChange& change, const WideString& endpointGuid) {
  return change.endpointValue ? EndpointFxPropertiesPath(endpointGuid) : WideString(kSettingsPath);
}

ChangeApplier::ChangeApplier(WideString guid) : endpointGuid(std::move(guid)) {
#if !defined(_WIN32)
  FILE* probe = std::fopen("/proc/thread-self/syscall", "r");
  if (probe == nullptr) {
    throw Failure("--at needs /proc/thread-self/syscall to see when the effect has taken a change; it is not readable here");
  }
  std::fclose(probe);
#endif
}

void ChangeApplier::Settle(const std::string& when) const {
  if (!threads.WaitUntilQuiet(limit)) {
    throw Failure("the effect's threads did not come to rest within " + std::to_string(limit.count() / 1000) +
                  " s " + when);
  }
}

void ChangeApplier::Apply(const SettingChange& change) const {
  const std::string what = change.name + "=" + std::to_string(change.value) + " at " + SecondsText(change.seconds) + " s";
  const WideString keyPath = ChangeKeyPath(change, endpointGuid);
  Settle("before " + what);
#if !defined(_WIN32)  // Windows does not say who waits on a key's notifications
  if (platform::testing::ArmedValueNotifications(HKEY_LOCAL_MACHINE, keyPath.c_str()) == 0) {
    throw Failure(what + ": the effect does not watch " + RegistryPathText(HKEY_LOCAL_MACHINE, keyPath) +
                  " (the key did not exist when the effect started)");
  }
#endif
  WriteDword(HKEY_LOCAL_MACHINE, keyPath, change.valueName, change.value);
  Settle("after " + what);
}

}  // namespace tarvok

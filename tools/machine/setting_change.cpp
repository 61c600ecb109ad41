/*
 * Names, parses and applies the settings that steer the effect. Known builds one table;
 * ParseSetting copies an entry from it and fills in the value, and ChangeKeyPath finds the
 * registry key the entry belongs to. ChangeApplier makes a change while the effect is running: it
 * waits until the effect's threads rest, writes, and waits again, so that the change has been
 * taken before the caller goes on.
 */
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

// The settings key's values under their own names, then the endpoint's two status values under
// the names the tool gives them (their registry names are property keys).
std::vector<SettingChange> Known() {
  std::vector<SettingChange> all;
  for (const SettingLayout* setting : kSettingsInReadOrder) {
    SettingChange known;
    known.name = setting->name.Text();
    known.valueName = setting->name.Wide();
    known.absent = setting->absent;
    known.soundTarget = setting->kind == SettingKind::kSoundTarget;
    all.push_back(known);
  }
  // endpointValue sends these two to the endpoint's own key in ChangeKeyPath; the entries above
  // leave it alone and go to the shared settings key.
  for (const auto& [name, value] : {std::pair{"SpeakerMode", &kSpeakerModeValue}, std::pair{"BypassRequest", &kBypassRequestValue}}) {
    SettingChange known;
    known.name = name;
    known.endpointValue = true;
    known.valueName = value->Wide();
    known.absent = kEndpointStatusAbsent;
    all.push_back(known);
  }
  return all;
}

const std::vector<SettingChange>& Settings() {
  // Built on the first call and shared from then on, so references to it stay good until the
  // program ends.
  static const std::vector<SettingChange> settings = Known();
  return settings;
}

// One line of the settings' meanings: NAME=VALUES in a field of its own, the meaning beside it,
// the meaning's further lines under its first.
std::string MeaningRow(const std::string& assignment, const std::string& meaning) {
  constexpr std::size_t kField = 29;
  const std::string indent(kField + 2, ' ');
  std::string row = "  " + assignment;
  // Meanings start after 31 characters: two spaces and the field of 29. An assignment of 20
  // characters is padded with 9 spaces; one of 29 or more leaves no gap, so its meaning moves to
  // the next line.
  row += assignment.size() < kField ? std::string(kField - assignment.size(), ' ') : "\n" + indent;
  for (const char c : meaning) {
    row += c;
    if (c == '\n') row += indent;
  }
  return row + "\n";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Takes a switch word or a number and writes `value` only on success. The number must fill the
// whole text: "12x" is refused because parsing stops at the x.
bool ParseDword(const std::string& text, uint32_t* value) {
  const std::string word = Lower(text);
  if (word == "on" || word == "true" || word == "yes") return *value = 1, true;
  if (word == "off" || word == "false" || word == "no") return *value = 0, true;
  if (word.empty()) return false;
  // strtoll and strtoull set errno on overflow but do not clear it, so an older error would
  // otherwise count against this number.
  errno = 0;
  char* end = nullptr;
  // A negative number is stored as its 32-bit two's complement: -1 becomes 0xFFFFFFFF, which
  // ValueText turns back into -1. It is read as decimal only, so "-0x10" stops at the x and is
  // refused. The range needs checking only at the lower end.
  if (word[0] == '-') {
    const long long number = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < INT32_MIN) return false;
    *value = static_cast<uint32_t>(static_cast<int32_t>(number));
    return true;
  }
  // Base 0 lets the 0x prefix through, so "0x10" gives 16. The result can be wider than a
  // REG_DWORD, hence the limit: 4294967295 is taken and 4294967296 refused.
  const unsigned long long number = std::strtoull(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || number > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(number);
  return true;
}

std::string SecondsText(double seconds) {
  char text[32];
  // %g drops needless zeros, so 1.50 is shown as 1.5 and 2.0 as 2.
  std::snprintf(text, sizeof(text), "%g", seconds);
  return text;
}

}  // namespace

std::string SettingNamesText() {
  std::string names;
  for (const SettingChange& setting : Settings()) {
    if (!names.empty()) names += ", ";
    names += setting.name;
  }
  return names;
}

std::string SettingMeaningsText() {
  // The words below say which value is each setting's default: they must change with it.
  static_assert(SwitchDefault(kEnabledSetting) && SwitchDefault(kThreeDSetting) && SwitchDefault(kAutoVolumeSetting) &&
                !SwitchDefault(kDisableSpeakerModeMonitoringSetting) && !IsBuiltInSoundTarget(SoundTargetDefault()));
  // The texts below spell these values out as 1 and 0; the build stops if the constants move away
  // from them.
  static_assert(kSpeakerModeAllowing == 1 && kBypassRequested == 1 && kEndpointStatusAbsent == 0);
  const std::string monitoring = kDisableSpeakerModeMonitoringSetting.name.Text();
  return MeaningRow(std::string(kEnabledSetting.name.Text()) + "=1|0",
                    "1 (default): the effect processes; 0: it passes every channel through") +
         MeaningRow(std::string(kThreeDSetting.name.Text()) + "=1|0",
                    "1 (default): the 3D stage (crossfeed, filters shaped toward the target\n"
                    "curve) runs on stereo streams; 0: it does not") +
         MeaningRow(std::string(kAutoVolumeSetting.name.Text()) + "=1|0",
                    "1 (default): the automatic volume runs on stereo streams; 0: it does not") +
         MeaningRow(std::string(kSoundTargetSetting.name.Text()) + "=0.." + std::to_string(kBuiltInSoundTargetCount - 1),
                    "the target curve of the 3D stage (see tarvok targets); any other value\nor none: a flat curve") +
         MeaningRow(monitoring + "=0|1",
                    "0 (default): the effect processes only while the endpoint's\nSpeakerMode is 1; 1: whatever the speaker mode") +
         MeaningRow("SpeakerMode=N",
                    "the endpoint's speaker mode; the effect processes only at 1 (absent\nreads as 0), unless " + monitoring +
                        " is 1") +
         MeaningRow("BypassRequest=1|0",
                    "1: the endpoint asks for a bypass and the effect passes through; 0 or\nabsent: no request") +
         "Values are numbers (decimal, -N, 0xHEX) or on/off; a switch reads any value but 0 as on.";
}

std::vector<SettingChange> KnownSettings() { return Settings(); }

SettingChange ParseSettingChange(double seconds, const std::string& assignment) {
  // The option is rebuilt as text only for error messages, which then start like "--at 1.5
  // SpeakerMode=x". ParseSetting leaves the time at 0, so it is filled in afterwards.
  SettingChange change = ParseSetting("--at " + SecondsText(seconds), assignment);
  change.seconds = seconds;
  return change;
}

SettingChange ParseSetting(const std::string& option, const std::string& assignment) {
  const double seconds = 0;
  const std::string quoted = option + " " + assignment;
  const std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) throw UsageError(quoted + ": expected NAME=VALUE");
  // Names match in any letter case: "speakermode=1" finds SpeakerMode, and the change carries the
  // table's spelling.
  const std::string name = Lower(assignment.substr(0, equals));
  for (const SettingChange& setting : Settings()) {
    if (Lower(setting.name) != name) continue;
    // A copy, since the table is shared by later calls and must keep its entries without values.
    SettingChange change = setting;
    change.seconds = seconds;
    if (!ParseDword(assignment.substr(equals + 1), &change.value)) {
      throw UsageError(quoted + ": the value must be a 32-bit number (or on/off)");
    }
    return change;
  }
  throw UsageError(quoted + ": unknown setting (one of " + SettingNamesText() + ")");
}

// The endpoint counts only for endpoint values; for the other settings it is ignored and may be
// empty.
WideString ChangeKeyPath(const SettingChange& change, const WideString& endpointGuid) {
  return change.endpointValue ? EndpointFxPropertiesKeyPath(endpointGuid) : WideString(kSettingsKeyPath.Wide());
}

ChangeApplier::ChangeApplier(WideString guid) : endpointGuid(std::move(guid)) {
#if !defined(_WIN32)
  // Opened only to see whether it can be read, so a system that cannot support --at fails here and
  // not at the first change, in the middle of a run.
  FILE* probe = std::fopen("/proc/thread-self/syscall", "r");
  if (probe == nullptr) {
    throw Failure("--at needs /proc/thread-self/syscall to see when the effect has taken a change; it is not readable here");
  }
  std::fclose(probe);
#endif
}

// `when` completes the message, as in "before BypassRequest=1 at 2 s"; the limit counts
// milliseconds and is shown in seconds.
void ChangeApplier::Settle(const std::string& when) const {
  if (!threads.WaitUntilQuiet(limit)) {
    throw Failure("the effect's threads did not come to rest within " + std::to_string(limit.count() / 1000) +
                  " s " + when);
  }
}

void ChangeApplier::Apply(const SettingChange& change) const {
  const std::string what = change.name + "=" + std::to_string(change.value) + " at " + SecondsText(change.seconds) + " s";
  const WideString keyPath = ChangeKeyPath(change, endpointGuid);
  // A registry notification fires once and must be armed again by whoever waits on it. Only when
  // the threads rest is an earlier change fully handled and the count below meaningful.
  Settle("before " + what);
#if !defined(_WIN32)  // Windows does not say who waits on a key's notifications
  // With nobody waiting on the key, the write would go unnoticed and the run would continue as if
  // the setting had changed.
  if (platform::testing::ArmedValueNotifications(HKEY_LOCAL_MACHINE, keyPath.c_str()) == 0) {
    throw Failure(what + ": the effect does not watch " + RegistryPathText(HKEY_LOCAL_MACHINE, keyPath) +
                  " (the key did not exist when the effect started)");
  }
#endif
  WriteDword(HKEY_LOCAL_MACHINE, keyPath, change.valueName, change.value);
  // Returning before the threads rest again would leave it to chance whether the audio that
  // follows is processed with the old or the new value.
  Settle("after " + what);
}

}  // namespace tarvok

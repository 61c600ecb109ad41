/*
 * Reads and writes the effect's settings under HKEY_LOCAL_MACHINE and puts their values into
 * words. ReadSettings pairs each stored value with the text for its absence, so a caller can print
 * a missing value without knowing the defaults. WriteSettings looks for an endpoint only when one
 * of the settings is kept there.
 */
#include "tools/machine/machine_settings.h"

#include "audio_engine/registry_access.h"
#include "tools/machine/machine.h"

namespace tarvok {

// The sound target is read as a signed number: -1 (what an unset target often holds) is no curve.
std::string ValueText(const SettingChange& setting, uint32_t value) {
  if (!setting.soundTarget) return std::to_string(value);
  // The cast keeps the bits, so a stored 0xFFFFFFFF prints as -1 and not as 4294967295.
  const auto target = static_cast<int32_t>(value);
  return std::to_string(target) + (IsBuiltInSoundTarget(target)
                                       ? " (target curve " + std::to_string(target) + ")"
                                       : " (a flat target curve: 0 to " + std::to_string(kBuiltInSoundTargetCount - 1) +
                                             " name the curves)");
}

std::string AbsentMeaning(const SettingChange& setting) {
  if (!setting.soundTarget) return "reads as " + std::to_string(setting.absent);
  const auto target = static_cast<int32_t>(setting.absent);
  return IsBuiltInSoundTarget(target) ? "target curve " + std::to_string(target) : "a flat target curve";
}

std::vector<SettingReading> ReadSettings(const std::vector<SettingChange>& settings, const WideString& endpoint) {
  std::vector<SettingReading> readings;
  for (const SettingChange& setting : settings) {
    readings.push_back({setting, ReadDword(HKEY_LOCAL_MACHINE, ChangeKeyPath(setting, endpoint), setting.valueName),
                        AbsentMeaning(setting)});
  }
  return readings;
}

WideString WriteSettings(const std::vector<SettingChange>& settings, const std::string& requestedEndpoint,
                         const std::string& machine) {
  WideString endpoint;
  for (const SettingChange& setting : settings) {
    // The first endpoint value picks the endpoint and later ones reuse it, so all land on the same
    // one. A list without endpoint values works on a machine that has no endpoint.
    if (setting.endpointValue && endpoint.empty()) endpoint = ChooseEndpoint(requestedEndpoint, machine);
    WriteDword(HKEY_LOCAL_MACHINE, ChangeKeyPath(setting, endpoint), setting.valueName, setting.value);
  }
  return endpoint;
}

}  // namespace tarvok

#include "tools/machine/machine_settings.h"

#include "audio_engine/registry_access.h"
#include "tools/machine/machine.h"

namespace tarvok {

// 3DSoundTarget is read as a signed number: -1 (what an unset target often holds) is no curve.
std::string ValueText(const std::string& name, uint32_t value) {
  if (name != "3DSoundTarget") return std::to_string(value);
  const auto target = static_cast<int32_t>(value);
  return std::to_string(target) + (target >= 0 && target <= 4 ? " (target curve " + std::to_string(target) + ")"
                                                              : " (a flat target curve: 0 to 4 name the curves)");
}

std::string AbsentMeaning(const std::string& name) {
  if (name == "TarvokEnabled" || name == "Tarvok3dEnabled" || name == "TarvokAutoVolumeEnabled") return "reads as 1";
  if (name == "3DSoundTarget") return "a flat target curve";
  return "reads as 0";
}

std::vector<SettingReading> ReadSettings(const std::vector<SettingChange>& settings, const WideString& endpoint) {
  std::vector<SettingReading> readings;
  for (const SettingChange& setting : settings) {
    readings.push_back({setting, ReadDword(HKEY_LOCAL_MACHINE, ChangeKeyPath(setting, endpoint), setting.valueName),
                        AbsentMeaning(setting.name)});
  }
  return readings;
}

WideString WriteSettings(const std::vector<SettingChange>& settings, const std::string& requestedEndpoint,
                         const std::string& machine) {
  WideString endpoint;
  for (const SettingChange& setting : settings) {
    if (setting.endpointValue && endpoint.empty()) endpoint = ChooseEndpoint(requestedEndpoint, machine);
    WriteDword(HKEY_LOCAL_MACHINE, ChangeKeyPath(setting, endpoint), setting.valueName, setting.value);
  }
  return endpoint;
}

}  // namespace tarvok

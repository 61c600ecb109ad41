// The five settings and the endpoint's SpeakerMode and BypassRequest as a machine holds them:
// read, written, and said in words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/machine/setting_change.h"

namespace tarvok {

// One setting as the machine holds it.
struct SettingReading {
  SettingChange setting;           // which one (its value unused)
  std::optional<uint32_t> value;   // the REG_DWORD, empty when not set
  std::string absentMeaning;       // what the effect reads when it is not set, e.g. "reads as 1"
};

// Reads `settings` from the process's registry; the endpoint's values from `endpoint`.
std::vector<SettingReading> ReadSettings(const std::vector<SettingChange>& settings, const WideString& endpoint);

// Writes `settings` into the process's registry; the endpoint's values go to `requestedEndpoint`
// (empty: the first active render endpoint of `machine`). Returns the endpoint written to, empty
// when no endpoint value was among them. Throws Failure when there is no such endpoint.
WideString WriteSettings(const std::vector<SettingChange>& settings, const std::string& requestedEndpoint,
                         const std::string& machine);

// The value as `machine get` prints it (the sound target with the curve it names).
std::string ValueText(const SettingChange& setting, uint32_t value);
// What the effect takes while the value is absent (the setting's default), e.g. "reads as 1".
std::string AbsentMeaning(const SettingChange& setting);

}  // namespace tarvok

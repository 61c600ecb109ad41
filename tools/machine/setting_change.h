// A setting written while the stream runs (render --at SECONDS NAME=VALUE): which registry value
// it is, and how the tool writes it and then waits until the effect has taken it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tools/base/thread_quiescence.h"

namespace tarvok {

struct SettingChange {
  double seconds = 0;         // time in the output, as given
  std::string name;           // the setting's name as the tool spells it
  uint32_t value = 0;         // the REG_DWORD to write
  bool endpointValue = false; // SpeakerMode / BypassRequest: in the endpoint's effect property store
  WideString valueName;       // the registry value's name
  uint32_t absent = 0;        // what the effect takes while the value is absent
  bool soundTarget = false;   // a signed number naming a target curve, not a switch or a count
};

// The names --at accepts, for help texts.
std::string SettingNamesText();

// What each setting's values do, one indented line per setting, for help texts.
std::string SettingMeaningsText();

// Parses "NAME=VALUE" (NAME case-insensitive; VALUE decimal, negative, 0x hex, on/off, true/false);
// throws UsageError quoting the argument.
SettingChange ParseSettingChange(double seconds, const std::string& assignment);
// The same for an assignment that `option` gave (e.g. "--set"), quoted in its messages.
SettingChange ParseSetting(const std::string& option, const std::string& assignment);
// All seven settings, in the order SettingNamesText lists them.
std::vector<SettingChange> KnownSettings();

// The key a change goes to, under HKEY_LOCAL_MACHINE.
WideString ChangeKeyPath(const SettingChange& change, const WideString& endpointGuid);

// Writes changes and waits for the effect. Construct it before the effect starts any thread.
class ChangeApplier {
 public:
  // Throws Failure when the effect's threads cannot be watched on this system.
  explicit ChangeApplier(WideString endpointGuid);

  // Waits until the effect is idle, checks that it watches the key, writes the value, and waits
  // until the effect is idle again: the change has then been read and any new configuration
  // published. Throws Failure when the key is not watched or the effect does not settle within
  // the limit.
  void Apply(const SettingChange& change) const;

  // Waits until the effect is idle (after it started, before the first change).
  void Settle(const std::string& when) const;

 private:
  WideString endpointGuid;               // the stream's endpoint
  ThreadQuiescence threads;              // the effect's threads, seen from outside
  std::chrono::milliseconds limit{60000};  // how long the effect may take to settle
};

}  // namespace tarvok

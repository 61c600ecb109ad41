#include "tools/machine/default_machine.h"

#include "audio_engine/effect_module.h"
#include "audio_engine/machine_builder.h"
#include "platform/registry.h"
#include "tools/base/tool_error.h"
#include "tools/machine/wisdom_cache.h"
#include "tools/preset/example_preset.h"

namespace tarvok {

void BuildDefaultMachine(const EffectModule& module) {
  WriteDefaultMachineSettings();
  RegisterWithCachedWisdom(module);
}

void WriteDefaultMachineSettings() {
  platform::registry::Reset();
  // Speaker mode 1 allows processing; no bypass is requested.
  if (!AddEndpoint(kDefaultEndpointGuid, 1, 0)) throw Failure("cannot create the default machine's endpoint");
  // The defaults written out, so that the file shows what can be changed (and the settings key
  // exists for the effect's watcher from the start).
  WriteSettings(SettingsValues{});
  WriteDefaultPreset(ExamplePresetBytes());
}

}  // namespace tarvok

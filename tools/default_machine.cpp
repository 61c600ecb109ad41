#include "tools/default_machine.h"

#include "platform/mmdevice.h"
#include "platform/registry.h"
#include "tools/effect_module.h"
#include "tools/example_preset.h"
#include "tools/machine.h"
#include "tools/registry_access.h"
#include "tools/tool_error.h"

namespace tarvok {

void BuildDefaultMachine(const EffectModule& module) {
  WriteDefaultMachineSettings();
  module.Register();
}

void WriteDefaultMachineSettings() {
  platform::registry::Reset();
  const WideString endpoint = kDefaultEndpointGuid;
  if (!platform::devices::AddRenderEndpoint(endpoint)) throw Failure("cannot create the default machine's endpoint");
  // Speaker mode 1 allows processing; no bypass is requested.
  WriteDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesPath(endpoint), kSpeakerModeValue, 1);
  WriteDword(HKEY_LOCAL_MACHINE, EndpointFxPropertiesPath(endpoint), kBypassRequestValue, 0);

  // The defaults written out, so that the file shows what can be changed (and the settings key
  // exists for the effect's watcher from the start).
  WriteDword(HKEY_LOCAL_MACHINE, kSettingsPath, WIDE("TarvokEnabled"), 1);
  WriteDword(HKEY_LOCAL_MACHINE, kSettingsPath, WIDE("Tarvok3dEnabled"), 1);
  WriteDword(HKEY_LOCAL_MACHINE, kSettingsPath, WIDE("TarvokAutoVolumeEnabled"), 1);
  WriteDword(HKEY_LOCAL_MACHINE, kSettingsPath, WIDE("3DSoundTarget"), 0xFFFFFFFFu);
  WriteDword(HKEY_LOCAL_MACHINE, kSettingsPath, WIDE("DisableSpeakerModeMonitoring"), 0);

  WriteBinary(HKEY_LOCAL_MACHINE, kPresetsPath, kDefaultPresetValue, ExamplePresetBytes());
}

}  // namespace tarvok

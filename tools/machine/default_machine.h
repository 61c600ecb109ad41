// The built-in default machine: one active render endpoint whose speaker mode allows processing
// and which requests no bypass, the effect's module registered, the five settings at their
// defaults, and the example preset installed as the stored preset.
#pragma once

#include <string>

#include "platform/win32.h"

namespace tarvok {

class EffectModule;

// The default machine's endpoint, {6D3A52E1-7C0B-4F19-9E2A-38B5C4D7E061}.
inline constexpr const WCHAR* kDefaultEndpointGuid = WIDE("{6D3A52E1-7C0B-4F19-9E2A-38B5C4D7E061}");

// Replaces the process's registry with the default machine and registers `module` on it, with
// the convolver wisdom kept in the user's cache (tools/machine/wisdom_cache.h).
void BuildDefaultMachine(const EffectModule& module);
// The same machine without registering a module, for commands that only read its settings.
void WriteDefaultMachineSettings();

}  // namespace tarvok

// The machine the tool plays on: the process's registry, loaded from a registry file or built as
// the default machine, and where the effect's configuration lives in it.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tools/endpoint_keys.h"

namespace tarvok {

// The settings key under HKEY_LOCAL_MACHINE and its five values.
inline constexpr const WCHAR* kSettingsPath = WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Settings");
// The preset key under HKEY_LOCAL_MACHINE and its value.
inline constexpr const WCHAR* kPresetsPath = WIDE("Software\\Mirelund\\TARVOKAPO\\Presets");
inline constexpr const WCHAR* kDefaultPresetValue = WIDE("Default");
// Values of an endpoint's FxProperties key.
inline constexpr const WCHAR* kEndpointPresetValue = WIDE("{321916e4-8ccb-47bd-930b-3faa1e517490},0");
inline constexpr const WCHAR* kSpeakerModeValue = WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6");
inline constexpr const WCHAR* kBypassRequestValue = WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26");

// On Windows the tool works on the machine's own registry: an empty `path` means this machine,
// and registry files are refused. On the stand-in a machine is always a registry file.
#if defined(_WIN32)
inline constexpr bool kOwnRegistry = true;
#else
inline constexpr bool kOwnRegistry = false;
#endif
// What messages call the machine: the file, or "this machine".
std::string MachineName(const std::string& path);

// Replaces the process's registry with the file's content; throws Failure naming the file (and
// the line) when it cannot be read or parsed.
void LoadMachineFile(const std::string& path);
// The same, but a file that does not exist yet gives an empty machine.
void LoadMachineFileOrEmpty(const std::string& path);
// Writes the whole registry to `path` (through a temporary file); throws Failure.
void SaveMachineFile(const std::string& path);

// An endpoint GUID as given on the command line ("{...}" or bare, any case), braced and upper case;
// throws UsageError when it is not a GUID.
WideString NormalizeEndpointGuid(const std::string& text);

// Render endpoint keys (braced GUIDs as the registry spells them).
std::vector<WideString> RenderEndpoints();
bool IsEndpointActive(const WideString& guid);

// The endpoint to use: `requested` when given (it must exist), else the first active render
// endpoint. Throws Failure naming `machineName` when there is none.
WideString ChooseEndpoint(const std::string& requested, const std::string& machineName);

}  // namespace tarvok

// The machine the tool plays on: the process's registry, loaded from a registry file or built as
// the default machine, and where the effect's configuration lives in it.
#pragma once

#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "platform/registry.h"

namespace tarvok {

// On Windows the tool works on the machine's own registry: an empty `path` means this machine,
// and registry files are refused. On the stand-in a machine is always a registry file.
#if defined(_WIN32)
inline constexpr bool kOwnRegistry = true;
#else
inline constexpr bool kOwnRegistry = false;
#endif
// What messages call the machine: the file, or "this machine".
std::string MachineName(const std::string& path);
// What help texts call it: on Windows the computer's own registry, here a machine file.
inline constexpr const char* kMachineWords = kOwnRegistry ? "this computer's registry" : "a machine file";
// The help of a --registry option, which Windows refuses.
inline constexpr const char* kRegistryOptionHelp =
    kOwnRegistry ? "Refused on Windows, where the tool works on this computer's registry (reg import loads a file)"
                 : "Machine registry file";

// Replaces the process's registry with the file's content, read as it is parsed (a machine file
// may hold a large preset); throws Failure naming the file (and the line) when it is missing, a
// folder, or cannot be read or parsed.
void LoadMachineFile(const std::string& path);
// (Commands that change a machine file open it with MachineFileEdit.)

// The machine file of a command that takes it as a positional FILE (as it always did) or as
// --registry FILE, as every command that reads or writes a machine does. With --registry, what
// the command line put where FILE would be is the first of `rest` (the command's other
// positionals). Throws UsageError when both are given or, with `required`, neither.
std::string MachineFileArgument(const std::string& command, const std::string& positional, const std::string& option,
                                std::vector<std::string>* rest, bool required = true);

// An endpoint GUID as given on the command line ("{...}" or bare, any case), braced and upper case;
// throws UsageError when it is not a GUID.
WideString NormalizeEndpointGuid(const std::string& text);

// A setting of the machine's settings key as the effect starts with it: the stored REG_DWORD, or
// the setting's default while it is absent or of another type.
uint32_t EffectiveSetting(const SettingLayout& setting);

// Render endpoint keys (braced GUIDs as the registry spells them).
std::vector<WideString> RenderEndpoints();
bool IsEndpointActive(const WideString& guid);

// The default render endpoint as the system's device enumerator names it, spelled as its key is;
// empty when the enumerator names none.
WideString DefaultRenderEndpoint();
// The endpoint's friendly name (its PKEY_Device_FriendlyName), empty when it has none.
std::string EndpointFriendlyName(const WideString& guid);

// The endpoint to use: `requested` when given (it must exist), else the default render endpoint
// (or, where the enumerator names none, the first active one). Throws Failure naming
// `machineName` when there is none.
WideString ChooseEndpoint(const std::string& requested, const std::string& machineName);

}  // namespace tarvok

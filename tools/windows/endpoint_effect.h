// Making the effect a render endpoint's global effect on this machine, and undoing it.
//
// The endpoint's FxProperties key names its global (post-mix) effect in one value; the effect
// processes only when the speaker-mode value there is 1. Install keeps what those two values
// held before under HKLM\SOFTWARE\Mirelund\TARVOKAPO\Install\{endpoint}, under the same names,
// types and data, so that uninstall puts back exactly that (or removes a value that was absent).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace tarvok {

inline constexpr const WCHAR* kGlobalEffectValue = L"{d04e05a6-594b-4fb6-a80d-01af5eed7d1d},2";
inline constexpr const WCHAR* kInstallRecordsPath = L"SOFTWARE\\Mirelund\\TARVOKAPO\\Install";

// What install and uninstall did, for the tool's report.
struct EndpointChange {
  std::string endpoint;     // braced GUID
  std::string description;  // one line: what changed
};

// Makes the effect the endpoint's global effect and sets the speaker mode to 1; the first
// install on an endpoint records the values it replaces. Throws Failure (access denied: with
// what to do).
EndpointChange InstallOnEndpoint(const WideString& endpointGuid);
// Puts back the recorded values and removes the record. Throws Failure when the effect is not
// installed there.
EndpointChange UninstallFromEndpoint(const WideString& endpointGuid);

// The endpoints whose global effect is this effect.
std::vector<WideString> EndpointsCarryingTheEffect();
// The default render endpoint's GUID as the system's device enumerator names it; throws Failure.
WideString DefaultRenderEndpoint();
// Stops and starts the audio service; throws Failure with what to do.
void RestartAudioService();
// "1.2.3.4" from the module's version resource, empty when it has none.
std::string ModuleFileVersion(const std::string& path);

}  // namespace tarvok

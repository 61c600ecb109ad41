// What the endpoint commands need of Windows itself besides the registry: the audio service and
// the module's version resource. (Install and uninstall are the audio engine side's,
// audio_engine/endpoint_install.h.)
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace tarvok {

// The render endpoints that name the effect in one of their effect slots (whether or not the
// audio engine loads it there: status says which), in the order of RenderEndpoints.
std::vector<WideString> EndpointsCarryingTheEffect();
// Stops and starts the audio service; throws Failure with what to do.
void RestartAudioService();
// "1.2.3.4" from the module's version resource, empty when it has none.
std::string ModuleFileVersion(const std::string& path);

}  // namespace tarvok

// tarvok install / uninstall: the effect put on one of this computer's render endpoints, where the
// audio engine loads it, or what was there before put back; and the audio service restarted.
#pragma once

#include <string>

namespace tarvok {

struct EndpointChangeRequest {
  std::string endpoint;       // --endpoint GUID; empty: the default endpoint
  bool useDefault = false;    // --default
  bool restartAudio = false;  // --restart-audio
  bool enableEnhancements = false;  // --enable-enhancements (install)
};

// Both print each change and note, then how the audio engine comes to load it. Throw UsageError
// (both --endpoint and --default) or Failure (no such endpoint, the module not registered for an
// install, the registry refuses a write).
void InstallOnEndpoint(const EndpointChangeRequest& request);
void UninstallFromEndpoint(const EndpointChangeRequest& request);

}  // namespace tarvok

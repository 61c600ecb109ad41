/*
 * Carries out the install and uninstall commands: choose the endpoint, change it, print what
 * changed, then deal with the audio service. The two entry points share these steps and differ in
 * the change itself and in the check that install makes first. The service comes last because the
 * engine picks up the change when it restarts.
 */
#include "tools/windows/endpoint_change.h"

#include <cstdio>

#include "audio_engine/effect_module.h"
#include "audio_engine/endpoint_install.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/windows/endpoint_effect.h"

namespace tarvok {
namespace {

// The same endpoint as machine get/set choose: the named one, else the default one.
WideString ChosenEndpoint(const EndpointChangeRequest& request) {
  // The flag serves only this check: with neither option given, the empty name below leads to the
  // default endpoint as well.
  if (!request.endpoint.empty() && request.useDefault) throw UsageError("give --endpoint GUID or --default, not both");
  return ChooseEndpoint(request.endpoint, "this machine");
}

void PrintChange(const EndpointChange& change, const char* done) {
  std::printf("%s: %s the effect\n", change.endpoint.c_str(), done);
  for (const std::string& line : change.changes) std::printf("  %s\n", line.c_str());
  for (const std::string& line : change.notes) std::printf("  note: %s\n", line.c_str());
}

// Reached only if the change did not throw, so a failed change does not restart the service.
void FinishChange(const EndpointChangeRequest& request) {
  if (request.restartAudio) {
    RestartAudioService();
    std::printf("restarted the audio service\n");
  } else {
    std::printf(
        "the audio engine loads it when the audio service restarts: run this again with --restart-audio, "
        "or \"net stop audiosrv\" and \"net start audiosrv\" as administrator\n");
  }
}

}  // namespace

void InstallOnEndpoint(const EndpointChangeRequest& request) {
  const WideString endpoint = ChosenEndpoint(request);
  // Checked before anything is written, so that the endpoint is not left naming a module that
  // Windows cannot load. Uninstalling has no such check and works after the module is
  // unregistered.
  if (RegisteredModulePath().empty()) {
    throw Failure("the effect's module is not registered: run \"tarvok register\" (or the installer) first");
  }
  PrintChange(InstallEffect(endpoint, request.enableEnhancements), "installed");
  FinishChange(request);
}

void UninstallFromEndpoint(const EndpointChangeRequest& request) {
  PrintChange(UninstallEffect(ChosenEndpoint(request)), "uninstalled");
  FinishChange(request);
}

}  // namespace tarvok

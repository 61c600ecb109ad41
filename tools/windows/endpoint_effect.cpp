/*
 * Covers what the endpoint commands ask of Windows: which endpoints name the effect, a restart of
 * the audio service, and a file's version. The three functions are independent and share no state.
 * RestartAudioService throws at the step that fails, while ModuleFileVersion answers any failure
 * with an empty string.
 */
#include "tools/windows/endpoint_effect.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audio_engine/effect_module.h"
#include "audio_engine/endpoint_effects.h"
#include "platform/com.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"

namespace tarvok {

std::vector<WideString> EndpointsCarryingTheEffect() {
  std::vector<WideString> carrying;
  for (const WideString& endpoint : RenderEndpoints()) {
    if (!ReadEndpointEffects(endpoint).SlotsNaming(kEffectClsid).empty()) carrying.push_back(endpoint);
  }
  return carrying;
}

void RestartAudioService() {
  constexpr const WCHAR* kService = L"Audiosrv";
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr)
    throw Failure("cannot reach the service manager (error " + std::to_string(GetLastError()) + ")");
  SC_HANDLE service = OpenServiceW(manager, kService, SERVICE_STOP | SERVICE_START | SERVICE_QUERY_STATUS);
  // Saved before the manager is closed, as that call may overwrite the thread's last error. The
  // service handle stays usable without the manager's.
  const DWORD openError = GetLastError();
  CloseServiceHandle(manager);
  if (service == nullptr) {
    if (openError == ERROR_ACCESS_DENIED) {
      throw Failure("restarting the audio service (Audiosrv): access denied; run tarvok from an administrator prompt");
    }
    if (openError == ERROR_SERVICE_DOES_NOT_EXIST) {
      throw Failure("this system has no audio service (Audiosrv) to restart");
    }
    throw Failure("cannot open the audio service Audiosrv (error " + std::to_string(openError) + ")");
  }
  SERVICE_STATUS status{};
  // A service that was not running is no failure: it only has to be started. Any other refusal
  // ends here, for instance when dependent services still run.
  if (!ControlService(service, SERVICE_CONTROL_STOP, &status) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
    const DWORD error = GetLastError();
    CloseServiceHandle(service);
    throw Failure("cannot stop the audio service Audiosrv (error " + std::to_string(error) +
                  "); run \"net stop audiosrv\" and \"net start audiosrv\" as administrator");
  }
  // The stop request returns before the service has stopped, so its state is polled every 100 ms
  // for at most 30 seconds; a failing query ends the wait too. The steady clock keeps the limit
  // right if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Something else may have started the service in the meantime, which serves just as well. The
  // last error is consulted only when StartServiceW fails.
  const bool started = StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  const DWORD error = GetLastError();
  CloseServiceHandle(service);
  if (!started) {
    throw Failure("cannot start the audio service Audiosrv again (error " + std::to_string(error) +
                  "); run \"net start audiosrv\" as administrator");
  }
}

std::string ModuleFileVersion(const std::string& path) {
  const WideString wide = platform::Utf8ToUtf16(path);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), &ignored);
  if (size == 0) return std::string();
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(wide.c_str(), 0, size, block.data())) return std::string();
  // Will point into `block`, not to memory of its own, so it is valid only as long as the vector
  // lives and must not be freed.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || info == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return std::string();
  }
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

}  // namespace tarvok

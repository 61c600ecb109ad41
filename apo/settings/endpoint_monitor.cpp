#include "apo/settings/endpoint_monitor.h"

#include "platform/mmdevice.h"

namespace {

constexpr const char16_t* kRenderEndpointsKeyPath =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render";

}  // namespace

EndpointValueWatcher::EndpointValueWatcher(EndpointFlagListener* listener, const PROPERTYKEY& key)
    : listener(listener) {
  FormatPropertyKeyName(key, &valueName);
}

DWORD EndpointValueWatcher::ReadValue(HKEY key) const {
  // Little-endian bytes into a zeroed word: shorter data of any type reads with high bytes 0.
  BYTE data[4] = {0, 0, 0, 0};
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, data, &size) != ERROR_SUCCESS) {
    return 0;
  }
  return static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
         (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
}

SpeakerModeWatcher::SpeakerModeWatcher(EndpointFlagListener* listener)
    : EndpointValueWatcher(listener, kSpeakerModeKey) {}

void SpeakerModeWatcher::OnKeyChanged(HKEY key) {
  const DWORD value = ReadValue(key);
  if (listener != nullptr) listener->OnFlagChanged(value != 1);
}

BypassRequestWatcher::BypassRequestWatcher(EndpointFlagListener* listener)
    : EndpointValueWatcher(listener, kBypassRequestKey) {}

void BypassRequestWatcher::OnKeyChanged(HKEY key) {
  const DWORD value = ReadValue(key);
  if (listener != nullptr) listener->OnFlagChanged(value == 1);
}

EndpointMonitor::EndpointMonitor(const std::u16string& deviceId, float quietPeriod) {
  const size_t brace = deviceId.rfind(u'{');
  if (brace == std::u16string::npos || brace + 1 == deviceId.size()) return;
  // "{0.0.0.00000000}.{guid}": the last braced part names the endpoint's registry key.
  std::u16string path = kRenderEndpointsKeyPath;
  path += u'\\';
  path.append(deviceId, brace, std::u16string::npos);
  path += u"\\FxProperties";
  watcher = std::make_unique<RegistryKeyWatcher>(std::move(path));
  watcher->quietPeriod = quietPeriod;
}

EndpointMonitor::~EndpointMonitor() = default;

void EndpointMonitor::AddListener(KeyChangeListener* listener) {
  if (watcher) watcher->AddListener(listener);
}

void EndpointMonitor::Start() {
  if (!watcher) return;
  // The engine gets the current values before Setup goes on, then follows changes.
  watcher->ApplyNow();
  watcher->Start();
}

std::u16string EndpointMonitor::WatchedKeyPath() const {
  return watcher ? watcher->KeyPath() : std::u16string();
}

#include "apo/settings/endpoint_monitor.h"

EndpointValueWatcher::EndpointValueWatcher(EndpointFlagListener* listener, const PROPERTYKEY& key)
    : listener(listener) {
  FormatPropertyKeyName(key, &valueName);
}

DWORD EndpointValueWatcher::ReadValue(HKEY key) const {
  // Little-endian bytes into a zeroed word: shorter data of any type reads with high bytes 0.
  BYTE data[4] = {0, 0, 0, 0};
  DWORD size = sizeof(data);
  if (RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr, data, &size) != ERROR_SUCCESS) {
    return kEndpointStatusAbsent;
  }
  return static_cast<DWORD>(data[0]) | (static_cast<DWORD>(data[1]) << 8) |
         (static_cast<DWORD>(data[2]) << 16) | (static_cast<DWORD>(data[3]) << 24);
}

void EndpointValueWatcher::Report(HKEY key, bool onlyChanged) {
  const int flag = FlagFor(ReadValue(key)) ? 1 : 0;
  if (onlyChanged && flag == lastReported) return;
  lastReported = flag;
  if (listener != nullptr) listener->OnFlagChanged(flag != 0);
}

SpeakerModeWatcher::SpeakerModeWatcher(EndpointFlagListener* listener)
    : EndpointValueWatcher(listener, kSpeakerModeKey) {}


BypassRequestWatcher::BypassRequestWatcher(EndpointFlagListener* listener)
    : EndpointValueWatcher(listener, kBypassRequestKey) {}


EndpointMonitor::EndpointMonitor(const WideString& deviceId, float quietPeriod) {
  const size_t brace = deviceId.rfind(WIDE('{'));
  if (brace == WideString::npos || brace + 1 == deviceId.size()) return;
  // "{0.0.0.00000000}.{guid}": the last braced part names the endpoint's registry key.
  watcher = std::make_unique<RegistryKeyWatcher>(EndpointFxPropertiesKeyPath(deviceId.substr(brace)));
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

WideString EndpointMonitor::WatchedKeyPath() const {
  return watcher ? watcher->KeyPath() : WideString();
}

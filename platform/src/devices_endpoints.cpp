// Audio endpoints kept in the registry, laid out as the device service keeps them: under
// HKEY_LOCAL_MACHINE ...MMDevices\Audio\Render one key per endpoint, named by its braced GUID,
// with DeviceState and the Properties and FxProperties subkeys; the same under ...Audio\Capture.
// Keys whose name is no braced GUID, or that carry no DeviceState, are not endpoints.
#include <algorithm>

#include "com_guid_text.h"
#include "devices_endpoints.h"
#include "platform/registry.h"

namespace platform::detail {

namespace {

constexpr const char16_t* kCaptureEndpointsPath =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture";
constexpr const char16_t* kRenderIdPrefix = u"{0.0.0.00000000}.";
constexpr const char16_t* kCaptureIdPrefix = u"{0.0.1.00000000}.";
constexpr std::size_t kIdPrefixLength = 17;

bool ReadState(const std::u16string& keyPath, DWORD* state) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status =
      RegQueryValueExW(key, u"DeviceState", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return false;
  *state = value;
  return true;
}

bool GuidLess(const Endpoint& a, const Endpoint& b) {
  return FormatGuid(a.guid, HexCase::kLower) < FormatGuid(b.guid, HexCase::kLower);
}

bool HasPrefix(const std::u16string& text, const char16_t* prefix) {
  for (std::size_t i = 0; prefix[i] != 0; ++i) {
    if (i >= text.size() || FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

}  // namespace

std::u16string EndpointsPath(EDataFlow flow) {
  return flow == eCapture ? kCaptureEndpointsPath : platform::devices::kRenderEndpointsPath;
}

std::u16string EndpointKeyPath(const Endpoint& endpoint) {
  return EndpointsPath(endpoint.flow) + u"\\" + FormatGuid(endpoint.guid, HexCase::kLower);
}

std::u16string EndpointId(const Endpoint& endpoint) {
  return (endpoint.flow == eCapture ? kCaptureIdPrefix : kRenderIdPrefix) + FormatGuid(endpoint.guid, HexCase::kLower);
}

std::vector<Endpoint> ListEndpoints(EDataFlow flow, DWORD stateMask) {
  std::vector<Endpoint> endpoints;
  const std::u16string path = EndpointsPath(flow);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return endpoints;
  char16_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::u16string_view text(name, std::min<DWORD>(length, 255));
    text = text.substr(0, text.find(u'\0'));
    Endpoint endpoint{flow, GUID_NULL, 0};
    if (!ParseGuid(text, &endpoint.guid)) continue;
    if (!ReadState(path + u"\\" + std::u16string(text), &endpoint.state)) continue;
    if ((endpoint.state & stateMask) != 0) endpoints.push_back(endpoint);
  }
  RegCloseKey(key);
  // The registry's order is its own; a stable order keeps the "first" endpoint the same.
  std::sort(endpoints.begin(), endpoints.end(), GuidLess);
  return endpoints;
}

bool FindEndpoint(const std::u16string& id, Endpoint* endpoint) {
  Endpoint found{eRender, GUID_NULL, 0};
  if (HasPrefix(id, kRenderIdPrefix)) {
    found.flow = eRender;
  } else if (HasPrefix(id, kCaptureIdPrefix)) {
    found.flow = eCapture;
  } else {
    return false;
  }
  if (!ParseGuid(std::u16string_view(id).substr(kIdPrefixLength), &found.guid)) return false;
  if (!ReadState(EndpointKeyPath(found), &found.state)) return false;
  *endpoint = found;
  return true;
}

DWORD ReadEndpointState(const Endpoint& endpoint) {
  DWORD state = 0;
  return ReadState(EndpointKeyPath(endpoint), &state) ? state : DEVICE_STATE_NOTPRESENT;
}

}  // namespace platform::detail

namespace platform::devices {

bool AddRenderEndpoint(const std::u16string& endpointGuid, DWORD state) {
  GUID guid;
  if (!detail::ParseGuid(endpointGuid, &guid)) return false;
  const std::u16string keyPath = std::u16string(kRenderEndpointsPath) + u"\\" + endpointGuid;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = RegSetValueExW(key, u"DeviceState", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state),
                           sizeof(state)) == ERROR_SUCCESS;
  HKEY properties = nullptr;
  if (ok && RegCreateKeyExW(key, u"Properties", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            &properties, nullptr) == ERROR_SUCCESS) {
    const std::u16string name = PropertyKeyValueName(PKEY_AudioEndpoint_GUID);
    ok = RegSetValueExW(properties, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(endpointGuid.c_str()),
                        static_cast<DWORD>((endpointGuid.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    RegCloseKey(properties);
  } else {
    ok = false;
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace platform::devices

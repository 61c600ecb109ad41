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

// Lists, finds and adds audio endpoints directly in the registry. ListEndpoints walks the keys of
// one direction and FindEndpoint goes from an id to a single key; both rely on ReadState to decide
// whether a key counts as an endpoint. Nothing is cached: an Endpoint holds the state as it was
// read, and ReadEndpointState goes back to the registry for the present one. AddRenderEndpoint
// writes the layout that the readers expect.
constexpr const WCHAR* kCaptureEndpointsPath =
    WIDE("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Capture");
constexpr const WCHAR* kRenderIdPrefix = WIDE("{0.0.0.00000000}.");
constexpr const WCHAR* kCaptureIdPrefix = WIDE("{0.0.1.00000000}.");
// Must equal the length of both prefixes above, because FindEndpoint cuts the id at this position
// to reach the GUID.
constexpr std::size_t kIdPrefixLength = 17;

// Fails when the key or value is missing, or the value is not a REG_DWORD of four bytes; *state is
// then left unchanged.
bool ReadState(const WideString& keyPath, DWORD* state) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  const LSTATUS status =
      RegQueryValueExW(key, WIDE("DeviceState"), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return false;
  *state = value;
  return true;
}

// Compares the text forms, so the order follows the digits as spelled, not the layout of the GUID
// in memory.
bool GuidLess(const Endpoint& a, const Endpoint& b) {
  return FormatGuid(a.guid, HexCase::kLower) < FormatGuid(b.guid, HexCase::kLower);
}

bool HasPrefix(const WideString& text, const WCHAR* prefix) {
  for (std::size_t i = 0; prefix[i] != 0; ++i) {
    // The length test comes before text[i] is read, so an id shorter than the prefix simply does
    // not match.
    if (i >= text.size() || FoldAscii(text[i]) != FoldAscii(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// Any flow other than eCapture gets the render path.
WideString EndpointsPath(EDataFlow flow) {
  return flow == eCapture ? kCaptureEndpointsPath : platform::devices::kRenderEndpointsPath;
}

// The lower-case name also opens a key created in upper case, since the registry ignores case in
// key names.
WideString EndpointKeyPath(const Endpoint& endpoint) {
  return EndpointsPath(endpoint.flow) + WIDE("\\") + FormatGuid(endpoint.guid, HexCase::kLower);
}

WideString EndpointId(const Endpoint& endpoint) {
  return (endpoint.flow == eCapture ? kCaptureIdPrefix : kRenderIdPrefix) + FormatGuid(endpoint.guid, HexCase::kLower);
}

std::vector<Endpoint> ListEndpoints(EDataFlow flow, DWORD stateMask) {
  std::vector<Endpoint> endpoints;
  const WideString path = EndpointsPath(flow);
  HKEY key = nullptr;
  // A missing parent key gives an empty list, the same as having no endpoints.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return endpoints;
  WCHAR name[256];
  for (DWORD index = 0;; ++index) {
    // Set anew on each turn, because RegEnumKeyExW replaces the buffer size with the length of the
    // name it returned.
    DWORD length = 256;
    // Any failure ends the walk, not just running out of keys.
    if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    WideStringView text(name, std::min<DWORD>(length, 255));
    text = text.substr(0, text.find(WIDE('\0')));
    Endpoint endpoint{flow, GUID_NULL, 0};
    if (!ParseGuid(text, &endpoint.guid)) continue;
    if (!ReadState(path + WIDE("\\") + WideString(text), &endpoint.state)) continue;
    // One shared bit is enough: state 4 passes mask 5 but not mask 9. A mask of 0 lists nothing.
    if ((endpoint.state & stateMask) != 0) endpoints.push_back(endpoint);
  }
  RegCloseKey(key);
  // The registry's order is its own; a stable order keeps the "first" endpoint the same.
  std::sort(endpoints.begin(), endpoints.end(), GuidLess);
  return endpoints;
}

bool FindEndpoint(const WideString& id, Endpoint* endpoint) {
  Endpoint found{eRender, GUID_NULL, 0};
  if (HasPrefix(id, kRenderIdPrefix)) {
    found.flow = eRender;
  } else if (HasPrefix(id, kCaptureIdPrefix)) {
    found.flow = eCapture;
  } else {
    return false;
  }
  // HasPrefix has shown that the id holds at least 17 characters, so substr cannot throw. An id
  // that is only the prefix leaves an empty view, which ParseGuid rejects.
  if (!ParseGuid(WideStringView(id).substr(kIdPrefixLength), &found.guid)) return false;
  if (!ReadState(EndpointKeyPath(found), &found.state)) return false;
  *endpoint = found;
  return true;
}

// An unreadable or wrongly typed DeviceState also counts as not present.
DWORD ReadEndpointState(const Endpoint& endpoint) {
  DWORD state = 0;
  return ReadState(EndpointKeyPath(endpoint), &state) ? state : DEVICE_STATE_NOTPRESENT;
}

}  // namespace platform::detail

namespace platform::devices {

bool AddRenderEndpoint(const WideString& endpointGuid, DWORD state) {
  GUID guid;
  // Only the check matters here, as the parsed value is not used. It ensures the key name is one
  // that ListEndpoints will accept.
  if (!detail::ParseGuid(endpointGuid, &guid)) return false;
  const WideString keyPath = WideString(kRenderEndpointsPath) + WIDE("\\") + endpointGuid;
  HKEY key = nullptr;
  // Opens the key if it already exists, so adding the same GUID again overwrites its state.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = RegSetValueExW(key, WIDE("DeviceState"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&state),
                           sizeof(state)) == ERROR_SUCCESS;
  HKEY properties = nullptr;
  if (ok && RegCreateKeyExW(key, WIDE("Properties"), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            &properties, nullptr) == ERROR_SUCCESS) {
    const WideString name = PropertyKeyValueName(PKEY_AudioEndpoint_GUID);
    // The size is in bytes and includes the terminator: 38 characters give 39 * 2 = 78.
    ok = RegSetValueExW(properties, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(endpointGuid.c_str()),
                        static_cast<DWORD>((endpointGuid.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
    RegCloseKey(properties);
  } else {
    ok = false;
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace platform::devices

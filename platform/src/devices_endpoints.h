// Internal: the audio endpoints as the registry describes them, and the device and collection
// objects that present them.
#pragma once

#include <string>
#include <vector>

#include "platform/mmdevice.h"

namespace platform::detail {

struct Endpoint {
  EDataFlow flow;  // eRender or eCapture
  GUID guid;       // the name of its registry key
  DWORD state;     // DeviceState when it was read
};

// HKEY_LOCAL_MACHINE path of the endpoints of one direction, and of one endpoint's key.
WideString EndpointsPath(EDataFlow flow);
WideString EndpointKeyPath(const Endpoint& endpoint);

// "{0.0.0.00000000}.{guid}" for render, "{0.0.1.00000000}.{guid}" for capture, lower case.
WideString EndpointId(const Endpoint& endpoint);

// Endpoints of `flow` (eRender or eCapture) whose state has a bit of `stateMask`, ordered by GUID.
std::vector<Endpoint> ListEndpoints(EDataFlow flow, DWORD stateMask);
// The endpoint with that id, in any state; false when the id names none.
bool FindEndpoint(const WideString& id, Endpoint* endpoint);
// The endpoint's DeviceState now, DEVICE_STATE_NOTPRESENT once its key is gone.
DWORD ReadEndpointState(const Endpoint& endpoint);

HRESULT CreateDevice(const Endpoint& endpoint, IMMDevice** device);
HRESULT CreateDeviceCollection(std::vector<Endpoint> endpoints, IMMDeviceCollection** collection);

}  // namespace platform::detail

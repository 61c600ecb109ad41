// Finds the device id of the render endpoint that an endpoint property store belongs to.
#pragma once

#include <string>

#include "platform/com.h"

// Reads PKEY_AudioEndpoint_GUID from `endpointProperties` and returns the id of the active render
// endpoint whose own property store carries the same GUID string (compared ignoring case), or an
// empty string. Uses COM on the calling thread; does not initialise it.
WideString ResolveEndpointDeviceId(IPropertyStore* endpointProperties);

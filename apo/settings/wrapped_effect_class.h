// Which processing object the effect wraps on its endpoint. Where tarvok's install replaced a
// driver's own class in the endpoint's legacy post-mix slot, its record names that class, and the
// effect runs it in place of the system's standard enhancements effect, so that nothing the
// driver did is lost. Read once, at Initialize, with KEY_READ.
#pragma once

#include "platform/com.h"
#include "platform/mmdevice.h"

// The class recorded for the endpoint of `endpointProperties` (its PKEY_AudioEndpoint_GUID), or
// the standard enhancements effect's when there is no record, no GUID, or no class in it.
CLSID WrappedEffectClass(IPropertyStore* endpointProperties);

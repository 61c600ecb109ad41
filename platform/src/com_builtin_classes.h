// Internal: the system components that COM activation serves without a registry entry.
#pragma once

#include "platform/com.h"

namespace platform::detail {

// MMDeviceEnumerator (devices*.cpp).
HRESULT CreateDeviceEnumerator(IUnknown* outer, REFIID riid, void** object);
// The standard enhancements effect stand-in (standard_effect*.cpp).
HRESULT CreateStandardEffect(IUnknown* outer, REFIID riid, void** object);

}  // namespace platform::detail

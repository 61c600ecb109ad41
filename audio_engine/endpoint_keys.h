// Where a render endpoint's keys are under HKEY_LOCAL_MACHINE (braced GUIDs as the registry
// spells them).
#pragma once

#include <string>

#include "platform/win32.h"

namespace tarvok {

WideString EndpointPath(const WideString& guid);
WideString EndpointPropertiesPath(const WideString& guid);
WideString EndpointFxPropertiesPath(const WideString& guid);

}  // namespace tarvok

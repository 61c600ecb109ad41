// Where a render endpoint's keys are under HKEY_LOCAL_MACHINE (braced GUIDs as the registry
// spells them).
#pragma once

#include <string>

namespace tarvok {

std::u16string EndpointPath(const std::u16string& guid);
std::u16string EndpointPropertiesPath(const std::u16string& guid);
std::u16string EndpointFxPropertiesPath(const std::u16string& guid);

}  // namespace tarvok

// TRANSITIONAL: the old names of registry_layout.h's endpoint paths.
#pragma once

#include "apo/settings/registry_layout.h"

namespace tarvok {

inline WideString EndpointPath(const WideString& guid) { return EndpointKeyPath(guid); }
inline WideString EndpointPropertiesPath(const WideString& guid) { return EndpointPropertiesKeyPath(guid); }
inline WideString EndpointFxPropertiesPath(const WideString& guid) { return EndpointFxPropertiesKeyPath(guid); }

}  // namespace tarvok

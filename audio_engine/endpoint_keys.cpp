/*
 * Builds an endpoint's registry paths by joining strings: both property paths extend EndpointPath,
 * and the GUID goes in exactly as the caller spells it.
 */
#include "audio_engine/endpoint_keys.h"

#include "platform/mmdevice.h"

namespace tarvok {

WideString EndpointPath(const WideString& guid) {
  return WideString(platform::devices::kRenderEndpointsPath) + WIDE("\\") + guid;
}
WideString EndpointPropertiesPath(const WideString& guid) { return EndpointPath(guid) + WIDE("\\Properties"); }
WideString EndpointFxPropertiesPath(const WideString& guid) { return EndpointPath(guid) + WIDE("\\FxProperties"); }

}  // namespace tarvok

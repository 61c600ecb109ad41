/*
 * Builds the registry paths of a render endpoint from its GUID, with both subkeys derived from the
 * one endpoint path so they share its root.
 */
#include "tools/endpoint_keys.h"

#include "platform/mmdevice.h"

namespace tarvok {

std::u16string EndpointPath(const std::u16string& guid) {
  return std::u16string(platform::devices::kRenderEndpointsPath) + u"\\" + guid;
}
std::u16string EndpointPropertiesPath(const std::u16string& guid) { return EndpointPath(guid) + u"\\Properties"; }
std::u16string EndpointFxPropertiesPath(const std::u16string& guid) { return EndpointPath(guid) + u"\\FxProperties"; }

}  // namespace tarvok

/*
 * Appends presets and impulse responses to two bounded queues and finds them again by a linear
 * search on the id. Both kinds draw numbers from one counter, so a response added after p1 becomes
 * r2, and the id of a dropped item is not given out again.
 */
#include "tools/panel/panel_store.h"

#include "tools/base/tool_error.h"

namespace tarvok {

const StoredPreset& PanelStore::AddPreset(std::string name, std::vector<unsigned char> bytes) {
  presets.push_back({"p" + std::to_string(next++), std::move(name), std::move(bytes)});
  // The 17th preset pushes out the first, which ends any reference AddPreset or Preset returned
  // for it; references to the others stay valid.
  if (presets.size() > kKept) presets.pop_front();
  return presets.back();
}

const StoredResponse& PanelStore::AddResponse(std::string name, AudioColumns response) {
  responses.push_back({"r" + std::to_string(next++), std::move(name), std::move(response)});
  if (responses.size() > kKept) responses.pop_front();
  return responses.back();
}

const StoredPreset& PanelStore::Preset(const std::string& id) const {
  for (const StoredPreset& preset : presets) {
    if (preset.id == id) return preset;
  }
  throw UsageError("preset " + id + " is no longer held by the panel: build, upload or design it again");
}

const StoredResponse& PanelStore::Response(const std::string& id) const {
  for (const StoredResponse& response : responses) {
    if (response.id == id) return response;
  }
  throw UsageError("impulse response " + id + " is no longer held by the panel: extract it again");
}

}  // namespace tarvok

// What the panel made or was given in this session and the page refers to by id: presets
// (stored bytes) and measured impulse responses. Held in memory only; the oldest are dropped.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "tools/audio/whole_audio.h"

namespace tarvok {

struct StoredPreset {
  std::string id;                   // "p1", "p2", ...
  std::string name;                 // e.g. "room.tkp", for downloads and messages
  std::vector<unsigned char> bytes; // the stored form
};

struct StoredResponse {
  std::string id;        // "r1", ...
  std::string name;      // e.g. "impulse.wav"
  AudioColumns response; // one column per channel
};

class PanelStore {
 public:
  const StoredPreset& AddPreset(std::string name, std::vector<unsigned char> bytes);
  const StoredResponse& AddResponse(std::string name, AudioColumns response);
  // Throws UsageError when the id is unknown (or was dropped).
  const StoredPreset& Preset(const std::string& id) const;
  const StoredResponse& Response(const std::string& id) const;

 private:
  static constexpr size_t kKept = 16;  // of each kind
  std::deque<StoredPreset> presets;     // newest last
  std::deque<StoredResponse> responses; // newest last
  int next = 1;                         // the next id's number
};

}  // namespace tarvok

// A whole audio file in memory as one column of doubles per channel, for the measurement and
// design commands (whose inputs are seconds long, not streams).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/audio/sample_scan.h"
#include "tools/base/pending_file.h"

namespace tarvok {

struct AudioColumns {
  int sampleRate = 0;
  std::vector<std::vector<double>> channels;  // channels[c][frame]

  size_t Frames() const { return channels.empty() ? 0 : channels.front().size(); }
};

// Reads `path` (anything libsndfile reads; integer samples scaled to [-1, 1)); throws Failure
// naming the file. `scan`, when given, receives what is wrong with the samples (NaN, infinite,
// beyond full scale).
AudioColumns ReadAudioColumns(const std::string& path, SampleScan* scan = nullptr);

// Writes `audio` as a 32-bit float file (the container from the extension), complete or not at all.
// `format` is a libsndfile format word, 0 for 32-bit float in the container of the extension.
void WriteAudioColumns(const std::string& path, const AudioColumns& audio, int format = 0);
// The same, but the complete file is left for the caller to commit (several files at once).
std::unique_ptr<PendingFile> WriteAudioColumnsPending(const std::string& path, const AudioColumns& audio, int format = 0);

}  // namespace tarvok

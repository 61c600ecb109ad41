// Where each stored filter came from (given as a file, resampled from another rate, designed from
// a measurement). The effect's byte format has no field for it, but it ignores every byte after
// the last channel chunk; the note rides there as one chunk of its own, so it travels with the
// preset through install, export and extraction, and the effect never sees it:
//
//   "tkpv" (tag, as the effect's chunks) | byte count (u32 little-endian) | UTF-8 lines
//   "CHANNEL RATE SOURCE\n", SOURCE being free text such as "given (left.wav)".
//
// A preset without the chunk (written elsewhere, or cut) simply has no note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvok {

inline constexpr uint32_t kProvenanceChunkTag = 0x746B7076;  // "tkpv"

struct FilterSource {
  int channel = 0;     // output channel of the filter
  uint32_t rate = 0;   // the filter's sample rate
  std::string source;  // e.g. "given (left.wav)", "resampled from 48000 Hz"
};

// The chunk to append after the last channel chunk.
std::vector<unsigned char> ProvenanceChunk(const std::vector<FilterSource>& sources);

// The note held in `trailing` (the bytes after the last channel chunk), if it starts with a whole,
// well-formed provenance chunk.
std::optional<std::vector<FilterSource>> ReadProvenance(const unsigned char* trailing, size_t size);

// The lines `preset show` prints about it: one per filter, or that the preset has no note.
std::string ProvenanceText(const std::optional<std::vector<FilterSource>>& sources);

}  // namespace tarvok

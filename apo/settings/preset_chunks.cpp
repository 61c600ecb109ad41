#include "apo/settings/preset_chunks.h"

#include <cmath>

double GainCodeDb(uint32_t code, double lowDb, double highDb) {
  return (static_cast<double>(code) / 4294967295.0) * (highDb - lowDb) + lowDb;
}

double GainFromCode(uint32_t code, double lowDb, double highDb) {
  return std::pow(10.0, GainCodeDb(code, lowDb, highDb) / 20.0);
}

void DecodeSamples24(const BYTE* bytes, size_t count, int32_t* samples) {
  for (size_t i = 0; i < count; ++i) {
    const BYTE* sample = bytes + kBytesPerSample24 * i;
    const uint32_t raw = static_cast<uint32_t>(sample[0]) | (static_cast<uint32_t>(sample[1]) << 8) |
                         (static_cast<uint32_t>(sample[2]) << 16);
    // Sign-extend bit 23.
    samples[i] = static_cast<int32_t>(raw ^ 0x800000u) - 0x800000;
  }
}

bool ChunkStop::CutShort() const {
  switch (problem) {
    case ChunkProblem::kHeadCutShort:
    case ChunkProblem::kSamplesCutShort:
      return true;
    case ChunkProblem::kTagCutShort:
      return available > 0 && tagBegun;
    default:
      return false;
  }
}

size_t FilterData::SampleCount() const {
  // bytes always holds byteCount bytes when it came from the parser; a record filled by hand
  // with fewer is read only as far as it goes.
  const size_t available = bytes.size() < byteCount ? bytes.size() : byteCount;
  return available / kBytesPerSample24;
}

const FilterData* ChannelPreset::FilterFor(uint32_t sampleRate) const {
  for (const FilterData& filter : filters) {
    if (filter.sampleRate == sampleRate) return &filter;
  }
  return nullptr;
}

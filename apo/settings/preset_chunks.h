// The stored preset format: chunk tags and sizes, the records the parser makes of the chunks
// (with the byte offsets it found them at), and what it reports when bytes are not the chunk
// that belongs there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win32.h"

// A chunk tag: its four characters read as a big-endian number.
constexpr uint32_t PresetTag(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}
inline constexpr uint32_t kPresetHeaderTag = PresetTag("tknp");
inline constexpr uint32_t kChannelChunkTag = PresetTag("tkcp");
inline constexpr uint32_t kFilterChunkTag = PresetTag("tkfd");

// Stored sizes of the chunk heads, without what follows them.
inline constexpr size_t kPresetHeaderBytes = 16;
inline constexpr size_t kChannelChunkBytes = 10;
inline constexpr size_t kFilterChunkBytes = 13;

// Sample format of a filter chunk that can be loaded: 3-byte little-endian signed integers.
inline constexpr uint8_t kFilterFormat24Bit = 0;
inline constexpr size_t kBytesPerSample24 = 3;

// Gain codes spread a dB range linearly over the full unsigned 32-bit range.
inline constexpr double kChannelGainLowDb = -12.0;
inline constexpr double kChannelGainHighDb = 12.0;
inline constexpr double kMasterGainLowDb = -12.0;
inline constexpr double kMasterGainHighDb = 0.0;
inline constexpr uint32_t kUnityChannelGainCode = 0x7FFFFFFFu;
inline constexpr uint32_t kUnityMasterGainCode = 0xFFFFFFFFu;

// dB of a gain code over [lowDb, highDb], and the linear gain, both in double precision.
double GainCodeDb(uint32_t code, double lowDb, double highDb);
double GainFromCode(uint32_t code, double lowDb, double highDb);

// Decodes `count` 3-byte little-endian samples into sign-extended 32-bit values (2^23 being
// 24-bit full scale, not rescaled).
void DecodeSamples24(const BYTE* bytes, size_t count, int32_t* samples);

// Why the bytes at an offset are not the chunk (or header field) that belongs there.
enum class ChunkProblem : uint8_t {
  kNone,
  kTagCutShort,      // fewer than 4 bytes left where a tag belongs
  kWrongTag,         // four bytes that are not the expected tag
  kHeadCutShort,     // the tag is there, the rest of the head is not
  kSamplesCutShort,  // a filter chunk declares more sample bytes than follow its head
  kHeaderMode,       // the header's mode is 2 or more
};

struct ChunkStop {
  ChunkProblem problem = ChunkProblem::kNone;
  size_t offset = 0;     // where the chunk starts (for the header: the field that fails)
  size_t available = 0;  // bytes left from the chunk's start
  uint32_t found = 0;    // kWrongTag: the tag read; kHeaderMode: the mode; kSamplesCutShort: the count declared
  bool tagBegun = false; // kTagCutShort: the bytes left are the start of the expected tag
  // A chunk of the expected kind begins here but the block ends inside it.
  bool CutShort() const;
};

struct FilterData {
  uint32_t tag = kFilterChunkTag;  // chunk tag as read
  uint32_t sampleRate = 0;         // frames per second this response is made for
  uint8_t format = 0;              // kFilterFormat24Bit, or a format that is not loaded
  uint32_t byteCount = 0;          // number of sample bytes
  std::vector<BYTE> bytes;         // copy of the sample bytes
  size_t offset = 0;               // where the chunk starts in the stored block

  // Samples the bytes hold in the 24-bit format (one or two trailing bytes do not count).
  size_t SampleCount() const;
};

struct ChannelPreset {
  uint32_t tag = kChannelChunkTag;           // chunk tag as read
  uint8_t channel = 0;                       // output channel index this record applies to
  uint8_t bypass = 0;                        // non-zero: the channel gets no filter
  uint32_t gainCode = kUnityChannelGainCode; // -12 dB .. +12 dB
  std::vector<FilterData> filters;           // in stored order
  size_t offset = 0;                         // where the chunk starts in the stored block
  ChunkStop listEnd;                         // why the filter list ended where it did

  // The first filter for `sampleRate`, the one the effect takes, or null.
  const FilterData* FilterFor(uint32_t sampleRate) const;
};

// Where a stored block stops being a valid preset.
struct PresetFault {
  enum class Place : uint8_t {
    kNone,         // the block is a valid preset
    kHeader,       // the header
    kChannel,      // a channel chunk's head
    kFirstFilter,  // a channel chunk without a filter chunk: stop says why the bytes after its head are not one
  };
  Place place = Place::kNone;
  uint32_t channelIndex = 0;  // 0-based index of the channel chunk (kChannel, kFirstFilter)
  uint32_t channelCount = 0;  // the count of channel chunks the header declares
  ChunkStop stop;             // what is wrong, and where
};

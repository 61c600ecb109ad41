#include "apo/settings/preset.h"

#include <new>

namespace {

// Reads little-endian numbers and big-endian tags from a byte block, never past its end, and
// knows the offset it has reached.
class ByteCursor {
 public:
  ByteCursor(const BYTE* bytes, size_t length) : bytes_(bytes), left_(bytes ? length : 0) {}

  size_t Left() const { return left_; }
  size_t Offset() const { return offset_; }
  const BYTE* Position() const { return bytes_; }

  bool ReadTag(uint32_t* tag) {
    if (left_ < 4) return false;
    *tag = (static_cast<uint32_t>(bytes_[0]) << 24) | (static_cast<uint32_t>(bytes_[1]) << 16) |
           (static_cast<uint32_t>(bytes_[2]) << 8) | static_cast<uint32_t>(bytes_[3]);
    Skip(4);
    return true;
  }
  bool ReadU32(uint32_t* value) {
    if (left_ < 4) return false;
    *value = static_cast<uint32_t>(bytes_[0]) | (static_cast<uint32_t>(bytes_[1]) << 8) |
             (static_cast<uint32_t>(bytes_[2]) << 16) | (static_cast<uint32_t>(bytes_[3]) << 24);
    Skip(4);
    return true;
  }
  bool ReadU8(uint8_t* value) {
    if (left_ < 1) return false;
    *value = bytes_[0];
    Skip(1);
    return true;
  }
  void Skip(size_t count) {
    bytes_ += count;
    left_ -= count;
    offset_ += count;
  }

 private:
  const BYTE* bytes_;  // next byte to read
  size_t left_;        // bytes left after bytes_
  size_t offset_ = 0;  // bytes read so far
};

// Reads a chunk's tag at `at`; on failure `stop` says why. The cursor is advanced either way.
bool ReadChunkTag(ByteCursor& at, uint32_t expected, uint32_t* tag, ChunkStop* stop) {
  *stop = ChunkStop{};
  stop->offset = at.Offset();
  stop->available = at.Left();
  if (at.Left() < 4) {
    const BYTE* bytes = at.Position();
    stop->problem = ChunkProblem::kTagCutShort;
    stop->tagBegun = true;
    for (size_t i = 0; i < at.Left(); ++i) {
      if (bytes[i] != static_cast<BYTE>(expected >> (24 - 8 * i))) stop->tagBegun = false;
    }
    return false;
  }
  at.ReadTag(tag);
  if (*tag != expected) {
    stop->problem = ChunkProblem::kWrongTag;
    stop->found = *tag;
    return false;
  }
  return true;
}

// A filter chunk at the cursor; on failure the cursor is not advanced and `stop` says why.
bool ParseFilterChunk(ByteCursor& cursor, FilterData& filter, ChunkStop* stop) {
  ByteCursor at = cursor;
  filter.offset = at.Offset();
  if (!ReadChunkTag(at, kFilterChunkTag, &filter.tag, stop)) return false;
  if (!at.ReadU32(&filter.sampleRate) || !at.ReadU8(&filter.format) || !at.ReadU32(&filter.byteCount)) {
    stop->problem = ChunkProblem::kHeadCutShort;
    return false;
  }
  // Checked before the copy: a count larger than the block allocates nothing.
  if (at.Left() < filter.byteCount) {
    stop->problem = ChunkProblem::kSamplesCutShort;
    stop->found = filter.byteCount;
    return false;
  }
  filter.bytes.assign(at.Position(), at.Position() + filter.byteCount);
  at.Skip(filter.byteCount);
  cursor = at;
  return true;
}

// A channel chunk and its filter list; on failure `fault` says where and why.
bool ParseChannelChunk(ByteCursor& cursor, ChannelPreset& record, PresetFault* fault) {
  record.offset = cursor.Offset();
  if (!ReadChunkTag(cursor, kChannelChunkTag, &record.tag, &fault->stop)) return false;
  if (!cursor.ReadU8(&record.channel) || !cursor.ReadU8(&record.bypass) || !cursor.ReadU32(&record.gainCode)) {
    fault->stop.problem = ChunkProblem::kHeadCutShort;
    return false;
  }
  record.filters.clear();
  // Filter chunks run until the first bytes that are not one; that ends the list, not the chunk.
  for (;;) {
    FilterData filter;
    if (!ParseFilterChunk(cursor, filter, &record.listEnd)) break;
    record.filters.push_back(std::move(filter));
  }
  if (record.filters.empty()) {
    fault->place = PresetFault::Place::kFirstFilter;
    fault->stop = record.listEnd;
    return false;
  }
  return true;
}

}  // namespace

bool Preset::ParsePreset(const BYTE* bytes, size_t length) {
  ByteCursor cursor(bytes, length);
  uint32_t count = 0;
  fault = PresetFault{};
  consumedBytes = 0;
  auto fail = [this] {
    invalid = true;
    plan = PresetPlan(channels, masterGainCode, true);
    return false;
  };
  // A header field that does not fit: the header is cut short at that field.
  auto headerCut = [&] {
    fault.place = PresetFault::Place::kHeader;
    fault.stop.problem = ChunkProblem::kHeadCutShort;
    fault.stop.offset = cursor.Offset();
    fault.stop.available = length;
    return fail();
  };
  fault.place = PresetFault::Place::kHeader;
  if (!ReadChunkTag(cursor, kPresetHeaderTag, &tag, &fault.stop)) return fail();
  if (!cursor.ReadU32(&count)) return headerCut();
  const size_t modeOffset = cursor.Offset();
  if (!cursor.ReadU32(&headerMode)) return headerCut();
  if (headerMode >= 2) {
    fault.stop.problem = ChunkProblem::kHeaderMode;
    fault.stop.offset = modeOffset;
    fault.stop.found = headerMode;
    return fail();
  }
  if (!cursor.ReadU32(&masterGainCode)) return headerCut();

  channels.clear();
  fault.channelCount = count;
  // No reserve(count): the count is untrusted; each record appended was parsed from the block.
  for (uint32_t i = 0; i < count; ++i) {
    ChannelPreset record;
    fault.place = PresetFault::Place::kChannel;
    fault.channelIndex = i;
    if (!ParseChannelChunk(cursor, record, &fault)) {
      channels.clear();
      return fail();
    }
    channels.push_back(std::move(record));
  }
  fault = PresetFault{};
  consumedBytes = cursor.Offset();
  invalid = false;
  plan = PresetPlan(channels, masterGainCode, false);
  return true;
}

const ChannelPreset* Preset::FindChannel(int channel) const {
  for (const ChannelPreset& record : channels) {
    if (record.channel == channel) return &record;
  }
  return nullptr;
}

const ChunkStop* Preset::CutLastFilter() const {
  if (invalid || channels.empty() || !channels.back().listEnd.CutShort()) return nullptr;
  return &channels.back().listEnd;
}

bool Preset::IsChannelBypassed(int channel) const {
  const ChannelPreset* record = FindChannel(channel);
  return record != nullptr && record->bypass != 0;
}

double Preset::ChannelGain(int channel) const {
  const ChannelPreset* record = FindChannel(channel);
  if (record == nullptr) return 1.0;
  return GainFromCode(record->gainCode, kChannelGainLowDb, kChannelGainHighDb);
}

double Preset::MasterGain() const {
  return GainFromCode(masterGainCode, kMasterGainLowDb, kMasterGainHighDb);
}

FilterLoad Preset::LoadChannelFilter(int channel, ImpulseResponse& ir) const {
  const ChannelPreset* record = FindChannel(channel);
  if (record == nullptr) return FilterLoad::kNoRecord;
  const FilterData* filter = record->FilterFor(ir.sampleRate);
  if (filter == nullptr) return FilterLoad::kNoFilterForRate;
  if (filter->format != kFilterFormat24Bit) return FilterLoad::kFormatNotLoadable;
  const size_t count = filter->SampleCount();  // one or two trailing bytes are ignored
  try {
    ir.samples.resize(count);
  } catch (const std::bad_alloc&) {
    // resize has no effect when it throws: the caller's taps are intact.
    return FilterLoad::kOutOfMemory;
  }
  ir.sampleRate = filter->sampleRate;
  ir.sampleCount = static_cast<int32_t>(count);
  DecodeSamples24(filter->bytes.data(), count, ir.samples.data());
  return FilterLoad::kLoaded;
}

#include "apo/settings/preset.h"

#include <cmath>
#include <new>

namespace {

// Reads little-endian numbers and big-endian tags from a byte block, never past its end.
class ByteCursor {
 public:
  ByteCursor(const BYTE* bytes, size_t length) : bytes_(bytes), left_(bytes ? length : 0) {}

  size_t Left() const { return left_; }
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
  }

 private:
  const BYTE* bytes_;  // next byte to read
  size_t left_;        // bytes left after bytes_
};

// A filter chunk at the cursor; on failure the cursor is not advanced.
bool ParseFilterChunk(ByteCursor& cursor, FilterData& filter) {
  ByteCursor at = cursor;
  if (!at.ReadTag(&filter.tag) || filter.tag != kFilterChunkTag) return false;
  if (!at.ReadU32(&filter.sampleRate)) return false;
  if (!at.ReadU8(&filter.format)) return false;
  if (!at.ReadU32(&filter.byteCount)) return false;
  // Checked before the copy: a count larger than the block allocates nothing.
  if (at.Left() < filter.byteCount) return false;
  filter.bytes.assign(at.Position(), at.Position() + filter.byteCount);
  at.Skip(filter.byteCount);
  cursor = at;
  return true;
}

bool ParseChannelChunk(ByteCursor& cursor, ChannelPreset& record) {
  if (!cursor.ReadTag(&record.tag) || record.tag != kChannelChunkTag) return false;
  if (!cursor.ReadU8(&record.channel)) return false;
  if (!cursor.ReadU8(&record.bypass)) return false;
  if (!cursor.ReadU32(&record.gainCode)) return false;
  record.filters.clear();
  // Filter chunks run until the first bytes that are not one; that ends the list, not the chunk.
  for (;;) {
    FilterData filter;
    if (!ParseFilterChunk(cursor, filter)) break;
    record.filters.push_back(std::move(filter));
  }
  return !record.filters.empty();
}

double GainFromCode(uint32_t code, double lowDb, double highDb) {
  const double db = (static_cast<double>(code) / 4294967295.0) * (highDb - lowDb) + lowDb;
  return std::pow(10.0, db / 20.0);
}

}  // namespace

bool Preset::ParsePreset(const BYTE* bytes, size_t length) {
  ByteCursor cursor(bytes, length);
  uint32_t count = 0;
  auto fail = [this] {
    invalid = true;
    return false;
  };
  if (!cursor.ReadTag(&tag) || tag != kPresetHeaderTag) return fail();
  if (!cursor.ReadU32(&count)) return fail();
  if (!cursor.ReadU32(&headerMode) || headerMode >= 2) return fail();
  if (!cursor.ReadU32(&masterGainCode)) return fail();

  channels.clear();
  // No reserve(count): the count is untrusted; each record appended was parsed from the block.
  for (uint32_t i = 0; i < count; ++i) {
    ChannelPreset record;
    if (!ParseChannelChunk(cursor, record)) {
      channels.clear();
      return fail();
    }
    channels.push_back(std::move(record));
  }
  invalid = false;
  return true;
}

const ChannelPreset* Preset::FindChannel(int channel) const {
  for (const ChannelPreset& record : channels) {
    if (record.channel == channel) return &record;
  }
  return nullptr;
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

bool Preset::LoadChannelFilter(int channel, ImpulseResponse& ir) const {
  const ChannelPreset* record = FindChannel(channel);
  if (record == nullptr) return false;
  const FilterData* filter = nullptr;
  for (const FilterData& candidate : record->filters) {
    if (candidate.sampleRate == ir.sampleRate) {
      filter = &candidate;
      break;
    }
  }
  if (filter == nullptr || filter->format != kFilterFormat24Bit) return false;

  // bytes always holds byteCount bytes when it came from the parser; a record filled by hand
  // with fewer is read only as far as it goes.
  const size_t available = filter->bytes.size() < filter->byteCount ? filter->bytes.size()
                                                                     : filter->byteCount;
  const size_t count = available / 3;  // one or two trailing bytes are ignored
  try {
    ir.samples.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  ir.sampleRate = filter->sampleRate;
  ir.sampleCount = static_cast<int32_t>(count);
  const BYTE* source = filter->bytes.data();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t raw = static_cast<uint32_t>(source[3 * i]) |
                         (static_cast<uint32_t>(source[3 * i + 1]) << 8) |
                         (static_cast<uint32_t>(source[3 * i + 2]) << 16);
    // Sign-extend bit 23.
    ir.samples[i] = static_cast<int32_t>(raw ^ 0x800000u) - 0x800000;
  }
  return true;
}

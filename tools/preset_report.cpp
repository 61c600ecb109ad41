/*
 * Explains stored presets by walking the raw bytes and by describing a parsed Preset.
 * LocatePresetFault follows the chunks from the header on and yields either the first fault or the
 * number of bytes consumed. FindTruncatedLastFilter builds on that walk to tell a filter chunk cut
 * off at the end from other trailing bytes. PresetText and PresetJson take those results together
 * with the Preset, and both rely on DescribeChannelUse for the behavior at each stream rate.
 */
#include "tools/preset_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "tools/example_preset.h"
#include "tools/filter_taps.h"
#include "tools/json_writer.h"

namespace tarvok {
namespace {

// Tags are read with the first byte highest, so the bytes t, k, f, d give 0x746B6664. The numeric
// fields use the opposite order, so the two readers must not be swapped.
uint32_t ReadTag(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Lowest byte first: the bytes 00 0C 00 00 give 3072. The caller makes sure that four bytes are
// there.
uint32_t ReadU32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Reads four bytes, so callers check the remaining length first. Unprintable bytes appear as \x
// and two hex digits.
std::string TagText(const unsigned char* p) {
  std::string text = "'";
  for (int i = 0; i < 4; ++i) {
    char c[8];
    if (p[i] >= 0x20 && p[i] < 0x7F) {
      text += static_cast<char>(p[i]);
    } else {
      std::snprintf(c, sizeof(c), "\\x%02x", p[i]);
      text += c;
    }
  }
  return text + "'";
}

// Why the bytes at `at` are not a filter chunk, or "" when they are one; `size` receives its size.
std::string FilterChunkProblem(const std::vector<unsigned char>& bytes, size_t at, size_t* size) {
  // `at` must not lie beyond the end, or this unsigned subtraction would wrap to a huge length.
  const size_t left = bytes.size() - at;
  if (left < 4) return "no filter chunk tag (" + std::to_string(left) + " bytes left)";
  if (ReadTag(&bytes[at]) != kFilterChunkTag) return "tag " + TagText(&bytes[at]) + " is not 'tkfd'";
  if (left < kFilterChunkBytes) return "filter chunk head cut short (" + std::to_string(left) + " of 13 bytes)";
  // The count is the last field of the 13-byte head, at bytes 9 to 12, so it can be read only
  // after the head is known to be complete.
  const uint32_t count = ReadU32(&bytes[at + 9]);
  // Comparing with the bytes left avoids adding a stored count to an offset, which could overflow.
  // With 2985 bytes left, 2972 follow the head, so a count of 3072 is a problem. `size` is written
  // only once this check has passed.
  if (left - kFilterChunkBytes < count) {
    return "filter chunk declares " + std::to_string(count) + " sample bytes, only " +
           std::to_string(left - kFilterChunkBytes) + " follow";
  }
  *size = kFilterChunkBytes + count;
  return "";
}

std::string RateText(uint32_t rate) { return std::to_string(rate) + " Hz"; }

// Clearing tiny values also avoids a printed "-0.00 dB": -0.003 becomes "+0.00 dB".
std::string DbText(double db) {
  if (std::fabs(db) < 0.005) db = 0.0;  // unit gain codes sit a hair below 0 dB
  char text[32];
  std::snprintf(text, sizeof(text), "%+.2f dB", db);
  return text;
}

}  // namespace

// Returns true when there is a fault and then fills only `fault`; otherwise it returns false and
// fills only `consumed`. The walk checks the remaining length before each read, so it can be run
// on bytes of any length, including none.
bool LocatePresetFault(const std::vector<unsigned char>& bytes, PresetFault* fault, size_t* consumed) {
  auto fail = [&](size_t offset, std::string reason) {
    fault->offset = offset;
    fault->reason = std::move(reason);
    return true;
  };
  if (bytes.size() < 4) return fail(0, "shorter than a preset tag (" + std::to_string(bytes.size()) + " bytes)");
  if (ReadTag(bytes.data()) != kPresetHeaderTag) return fail(0, "tag " + TagText(bytes.data()) + " is not 'tknp'");
  if (bytes.size() < kPresetHeaderBytes) {
    // The offset is that of the four-byte field the file ends in: with 14 bytes it is 12, the
    // start of the last header field.
    return fail(bytes.size() / 4 * 4, "header cut short (" + std::to_string(bytes.size()) + " of 16 bytes)");
  }
  const uint32_t count = ReadU32(&bytes[4]);
  const uint32_t mode = ReadU32(&bytes[8]);
  if (mode >= 2) return fail(8, "header mode " + std::to_string(mode) + " (must be 0 or 1)");
  size_t at = kPresetHeaderBytes;
  // A huge count cannot keep the loop running: each round either moves on by at least one channel
  // chunk or returns, and at the end of the bytes the next chunk is reported as missing.
  for (uint32_t index = 0; index < count; ++index) {
    const std::string which = "channel chunk " + std::to_string(index + 1) + " of " + std::to_string(count);
    const size_t left = bytes.size() - at;
    if (left < 4) return fail(at, which + ": missing (" + std::to_string(left) + " bytes left)");
    if (ReadTag(&bytes[at]) != kChannelChunkTag) return fail(at, which + ": tag " + TagText(&bytes[at]) + " is not 'tkcp'");
    if (left < kChannelChunkBytes) return fail(at, which + ": cut short (" + std::to_string(left) + " of 10 bytes)");
    // The rest of the channel head is passed over unread, since its values cannot make the preset
    // faulty in this walk.
    at += kChannelChunkBytes;
    size_t filters = 0;
    // A filter list has no stored length; it ends at the first bytes that are not a whole filter
    // chunk. That is a fault only when the channel has no filter yet. Otherwise the walk goes on
    // from there, and if another channel is due, the bytes must be its chunk.
    for (;;) {
      size_t size = 0;
      const std::string problem = FilterChunkProblem(bytes, at, &size);
      if (!problem.empty()) {
        if (filters == 0) return fail(at, which + " has no filter chunk: " + problem);
        break;
      }
      at += size;
      ++filters;
    }
  }
  *consumed = at;
  return false;
}

// Three bytes make one tap and the division drops a remainder, so byte counts of 3072 to 3074 all
// pass as 1024 taps.
bool IsUsableFilter(const FilterData& filter) {
  return filter.format == kFilterFormat24Bit && filter.byteCount / 3 == static_cast<uint32_t>(kPresetFilterTaps);
}

// A linear scale over the whole 32-bit range: code 0 gives the low end and 4294967295 the high
// end. The middle falls between two codes, so a gain there is only met approximately.
double ChannelGainDb(uint32_t code) {
  return (static_cast<double>(code) / 4294967295.0) * (kChannelGainHighDb - kChannelGainLowDb) + kChannelGainLowDb;
}

double MasterGainDb(uint32_t code) {
  return (static_cast<double>(code) / 4294967295.0) * (kMasterGainHighDb - kMasterGainLowDb) + kMasterGainLowDb;
}

// The checks run from the preset to the channel to the filter, and the first that settles the
// matter returns. `filtered` and `noFilterForRate` are each set on one path only, so a bypassed
// channel has both false.
ChannelUse DescribeChannelUse(const Preset& preset, int channel, uint32_t streamRate) {
  ChannelUse use;
  // Only 192000 is mapped to another rate. A 384000 Hz stream, for example, needs a filter stored
  // for exactly 384000.
  use.designRate = streamRate == 192000 ? 96000 : streamRate;
  if (preset.invalid) {
    use.text = "passes through: the preset is invalid";
    return use;
  }
  const ChannelPreset* record = preset.FindChannel(channel);
  if (record == nullptr) {
    use.text = "passes through: no record for this channel";
    return use;
  }
  // Without a usable filter the channel's gain still applies.
  const std::string gainOnly = "gain only (" + DbText(ChannelGainDb(record->gainCode)) + "): ";
  if (record->bypass != 0) {
    use.text = gainOnly + "bypassed";
    return use;
  }
  for (const FilterData& filter : record->filters) {
    if (filter.sampleRate != use.designRate) continue;
    // The first filter for the rate decides, usable or not.
    if (filter.format != kFilterFormat24Bit) {
      use.text = gainOnly + "the " + RateText(use.designRate) + " filter has format " + std::to_string(filter.format) +
                 ", not 0";
    } else if (filter.byteCount / 3 != static_cast<uint32_t>(kPresetFilterTaps)) {
      use.text = gainOnly + "the " + RateText(use.designRate) + " filter has " + std::to_string(filter.byteCount / 3) +
                 " taps, not 1024";
    } else {
      use.filtered = true;
      use.text = "filtered with the " + RateText(use.designRate) + " taps" +
                 (streamRate == 192000 ? " (its first 512 taps on the even taps of 1024)" : "");
    }
    return use;
  }
  // Reached only when no stored filter has the design rate. One that is present but not usable has
  // returned above and leaves this flag false.
  use.noFilterForRate = true;
  use.text = gainOnly + "no filter for " + RateText(use.designRate);
  return use;
}

// Tells a preset that lost its end from one with unrelated bytes after it. It answers only for
// bytes LocatePresetFault accepts with some left over; `truncation` is filled only when the result
// is true.
bool FindTruncatedLastFilter(const std::vector<unsigned char>& bytes, PresetTruncation* truncation) {
  PresetFault fault;
  size_t consumed = 0;
  if (LocatePresetFault(bytes, &fault, &consumed) || consumed >= bytes.size()) return false;
  // Bytes 4 to 7 can be read without a length check, because the walk above has already found the
  // header complete.
  if (ReadU32(&bytes[4]) == 0) return false;  // no channel, so no filter list to cut
  // What follows the last filter list: the head of a filter chunk (or the start of its tag) that
  // the file cannot hold.
  const size_t left = bytes.size() - consumed;
  const unsigned char tag[4] = {'t', 'k', 'f', 'd'};
  // Compares only as many bytes as remain, so a file ending in "tk" counts as cut inside the tag.
  // If all four match, the chunk must be incomplete, because the walk would have consumed a whole
  // one; the reason asked for below is therefore never empty.
  for (size_t i = 0; i < std::min<size_t>(left, 4); ++i) {
    if (bytes[consumed + i] != tag[i]) return false;
  }
  size_t size = 0;
  truncation->offset = consumed;
  truncation->reason = FilterChunkProblem(bytes, consumed, &size);
  return true;
}

// A null `truncation` means that the filter lists are whole, and only then are leftover bytes
// mentioned as ignored. `consumedBytes` is the end of the walk, so 6200 stored and 6168 consumed
// bytes give "32 trailing bytes ignored".
std::string PresetText(const Preset& preset, size_t storedBytes, size_t consumedBytes,
                       const PresetTruncation* truncation) {
  std::string out;
  if (truncation != nullptr) {
    out += "truncated preset, " + std::to_string(storedBytes) + " bytes: the last channel's filter list is cut short at offset " +
           std::to_string(truncation->offset) + " (" + truncation->reason + "); the effect loads what comes before";
  } else {
    out += "valid preset, " + std::to_string(storedBytes) + " bytes";
    if (consumedBytes < storedBytes) out += " (" + std::to_string(storedBytes - consumedBytes) + " trailing bytes ignored)";
  }
  out += "\nmaster gain " + DbText(MasterGainDb(preset.masterGainCode)) + "\n";
  out += std::to_string(preset.channels.size()) + (preset.channels.size() == 1 ? " channel record\n" : " channel records\n");
  std::set<int> seen;
  for (const ChannelPreset& record : preset.channels) {
    const bool first = seen.insert(record.channel).second;
    out += "channel " + std::to_string(record.channel) + ": gain " + DbText(ChannelGainDb(record.gainCode));
    if (record.bypass != 0) out += ", bypassed";
    // A repeated record is reported as ignored whatever its channel number; the note on channels
    // above 1 is for first records only.
    if (!first) out += " (ignored: an earlier record for this channel decides)";
    else if (record.channel > 1) out += " (not used: the effect filters channels 0 and 1)";
    out += "\n";
    // Starts anew for each record, because a rate counts as repeated only within one channel's
    // list.
    std::set<uint32_t> rates;
    for (const FilterData& filter : record.filters) {
      const bool firstForRate = rates.insert(filter.sampleRate).second;
      out += "  " + RateText(filter.sampleRate) + ": " + std::to_string(filter.byteCount / 3) + " taps, format " +
             std::to_string(filter.format) + ", ";
      // Describes the filter alone. A later usable filter is still marked ignored, since the first
      // one for the rate decides even when it is not usable.
      out += IsUsableFilter(filter) ? "usable" : "not usable (needs 1024 taps in format 0)";
      if (!firstForRate) out += ", ignored (an earlier filter for this rate decides)";
      out += "\n";
    }
  }
  out += "what the effect does per stream rate:\n";
  for (uint32_t rate : kShownStreamRates) {
    out += "  " + RateText(rate) + ":";
    for (int channel = 0; channel < 2; ++channel) {
      out += (channel == 0 ? " channel 0 " : "; channel 1 ") + DescribeChannelUse(preset, channel, rate).text;
    }
    out += "\n";
  }
  return out;
}

// Gain codes carry far more resolution than anyone sets; a thousandth of a dB reads cleanly.
double RoundedDb(double db) { return std::round(db * 1000.0) / 1000.0; }

// Gives the same facts as PresetText under fixed keys, with gains as rounded numbers. "valid" is
// always true, so the function is only for a preset that parsed; a cut at the end shows in
// "truncated".
std::string PresetJson(const Preset& preset, size_t storedBytes, size_t consumedBytes,
                       const PresetTruncation* truncation,
                       const std::optional<std::vector<FilterSource>>* sources) {
  JsonWriter json;
  json.BeginObject();
  json.Key("valid").Bool(true);
  json.Key("truncated").Bool(truncation != nullptr);
  if (truncation != nullptr) {
    json.Key("truncatedAt").Integer(static_cast<int64_t>(truncation->offset));
    json.Key("truncation").String(truncation->reason);
  }
  json.Key("bytes").Integer(static_cast<int64_t>(storedBytes));
  // Unsigned, so `consumedBytes` has to come from a walk over the same bytes and not exceed
  // `storedBytes`.
  json.Key("ignoredBytes").Integer(static_cast<int64_t>(storedBytes - consumedBytes));
  json.Key("headerMode").Integer(preset.headerMode);
  json.Key("masterGainDb").Number(RoundedDb(MasterGainDb(preset.masterGainCode)));
  json.Key("channels").BeginArray();
  for (const ChannelPreset& record : preset.channels) {
    json.BeginObject();
    json.Key("channel").Integer(record.channel);
    json.Key("bypass").Bool(record.bypass != 0);
    json.Key("gainDb").Number(RoundedDb(ChannelGainDb(record.gainCode)));
    json.Key("filters").BeginArray();
    for (const FilterData& filter : record.filters) {
      json.BeginObject();
      json.Key("sampleRate").Integer(filter.sampleRate);
      json.Key("format").Integer(filter.format);
      json.Key("taps").Integer(filter.byteCount / 3);
      json.Key("usable").Bool(IsUsableFilter(filter));
      json.EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.Key("streams").BeginArray();
  for (uint32_t rate : kShownStreamRates) {
    json.BeginObject();
    json.Key("sampleRate").Integer(rate);
    for (int channel = 0; channel < 2; ++channel) {
      const ChannelUse use = DescribeChannelUse(preset, channel, rate);
      // The channel number becomes part of the key, "channel0" and "channel1", so each stream
      // object has two nested objects and no array.
      json.Key("channel" + std::to_string(channel)).BeginObject();
      json.Key("filtered").Bool(use.filtered);
      json.Key("text").String(use.text);
      json.EndObject();
    }
    json.EndObject();
  }
  json.EndArray();
  if (sources != nullptr) {
    json.Key("sources");
    // A null pointer leaves out the key, whereas an optional without a value writes null, so a
    // reader can tell "not asked for" from "the preset has none".
    if (!*sources) {
      json.Null();
    } else {
      json.BeginArray();
      for (const FilterSource& source : **sources) {
        json.BeginObject();
        json.Key("channel").Integer(source.channel);
        json.Key("sampleRate").Integer(source.rate);
        json.Key("source").String(source.source);
        json.EndObject();
      }
      json.EndArray();
    }
  }
  json.EndObject();
  return json.Text();
}

}  // namespace tarvok

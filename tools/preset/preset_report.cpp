/*
 * Puts the parser's and the plan's findings into words, as text for people and as JSON for
 * programs. ParsePresetOrFail is the gate: it turns a refusal into a Failure and hands back only
 * accepted presets, which is what PresetText and PresetJson expect. Both list the stored records
 * first and then ask DescribeChannelUse about each shown stream rate, so the two outputs give the
 * same answers. The decisions themselves are read from `preset.plan` and not worked out again
 * here.
 */
#include "tools/preset/preset_report.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "tools/base/json_writer.h"
#include "tools/base/tool_error.h"
#include "tools/preset/filter_gain.h"
#include "tools/preset/filter_taps.h"

namespace tarvok {
namespace {

// Goes from the highest byte to the lowest, so 0x746B6664 reads 'tkfd'. Bytes outside printable
// ASCII are escaped: 0x746B6600 reads 'tkf\x00', which keeps control characters out of messages.
std::string TagText(uint32_t tag) {
  std::string text = "'";
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char c = static_cast<unsigned char>(tag >> shift);
    if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      text += escaped;
    }
  }
  return text + "'";
}

std::string RateText(uint32_t rate) { return std::to_string(rate) + " Hz"; }

// The sign is printed for gains of zero and above too. A value of -0.003 comes out as "+0.00 dB"
// instead of "-0.00 dB", and -6 as "-6.00 dB".
std::string DbText(double db) {
  if (std::fabs(db) < 0.005) db = 0.0;  // unit gain codes sit a hair below 0 dB
  char text[32];
  std::snprintf(text, sizeof(text), "%+.2f dB", db);
  return text;
}

std::string OffsetText(size_t offset) { return "offset " + std::to_string(offset); }

// Why the bytes where a channel chunk belongs are not one.
std::string ChannelStopText(const ChunkStop& stop) {
  switch (stop.problem) {
    case ChunkProblem::kTagCutShort: return "missing (" + std::to_string(stop.available) + " bytes left)";
    case ChunkProblem::kWrongTag: return "tag " + TagText(stop.found) + " is not 'tkcp'";
    case ChunkProblem::kHeadCutShort:
      return "cut short (" + std::to_string(stop.available) + " of " + std::to_string(kChannelChunkBytes) + " bytes)";
    default: return "not a channel chunk";
  }
}

// `stop.found` depends on the problem: it is the tag that was read for kWrongTag, but the mode
// field's value for kHeaderMode.
std::string HeaderStopText(const ChunkStop& stop) {
  switch (stop.problem) {
    case ChunkProblem::kTagCutShort: return "shorter than a preset tag (" + std::to_string(stop.available) + " bytes)";
    case ChunkProblem::kWrongTag: return "tag " + TagText(stop.found) + " is not 'tknp'";
    case ChunkProblem::kHeadCutShort:
      return "header cut short (" + std::to_string(stop.available) + " of " + std::to_string(kPresetHeaderBytes) + " bytes)";
    case ChunkProblem::kHeaderMode: return "header mode " + std::to_string(stop.found) + " (must be 0 or 1)";
    default: return "not a preset header";
  }
}

// The plan's answer by a stable name, for the JSON.
const char* UseName(FilterUse use) {
  switch (use) {
    case FilterUse::kLoaded: return "loaded";
    case FilterUse::kPresetInvalid: return "presetInvalid";
    case FilterUse::kNoRecord: return "noRecord";
    case FilterUse::kBypassed: return "bypassed";
    case FilterUse::kNoFilterForRate: return "noFilterForRate";
    case FilterUse::kFormatNotLoadable: return "formatNotLoadable";
    case FilterUse::kWrongLength: return "wrongLength";
  }
  // Reached only by a value without a case above. These names go out as the JSON key "reason", so
  // changing one changes the output format.
  return "unknown";
}

// Gain codes carry far more resolution than anyone sets; a thousandth of a dB reads cleanly.
double RoundedDb(double db) { return std::round(db * 1000.0) / 1000.0; }

}  // namespace

std::string FilterStopText(const ChunkStop& stop) {
  switch (stop.problem) {
    case ChunkProblem::kTagCutShort: return "no filter chunk tag (" + std::to_string(stop.available) + " bytes left)";
    case ChunkProblem::kWrongTag: return "tag " + TagText(stop.found) + " is not 'tkfd'";
    case ChunkProblem::kHeadCutShort:
      return "filter chunk head cut short (" + std::to_string(stop.available) + " of " +
             std::to_string(kFilterChunkBytes) + " bytes)";
    // Here `available` counts from the start of the chunk, so the head is taken off to get the
    // sample bytes present. With a 13-byte head, 2985 available bytes give "only 2972 follow".
    case ChunkProblem::kSamplesCutShort:
      return "filter chunk declares " + std::to_string(stop.found) + " sample bytes, only " +
             std::to_string(stop.available - kFilterChunkBytes) + " follow";
    default: return "not a filter chunk";
  }
}

std::string PresetFaultText(const PresetFault& fault) {
  const std::string at = "at " + OffsetText(fault.stop.offset) + ", ";
  // The index counts from 0 and the text from 1, so index 0 of 2 reads "channel chunk 1 of 2". A
  // header fault leaves this part out, since it belongs to no channel.
  const std::string which =
      "channel chunk " + std::to_string(fault.channelIndex + 1) + " of " + std::to_string(fault.channelCount);
  switch (fault.place) {
    case PresetFault::Place::kHeader: return at + HeaderStopText(fault.stop);
    case PresetFault::Place::kChannel: return at + which + ": " + ChannelStopText(fault.stop);
    case PresetFault::Place::kFirstFilter: return at + which + " has no filter chunk: " + FilterStopText(fault.stop);
    case PresetFault::Place::kNone: break;
  }
  return "no fault";
}

Preset ParsePresetOrFail(const std::vector<unsigned char>& bytes, const std::string& where) {
  Preset preset;
  // The parser leaves the reason in `preset.fault`, which is read only after a refusal. A preset
  // whose last filter list is cut short can still be accepted; CutLastFilter tells callers about
  // that case.
  if (!preset.ParsePreset(bytes.data(), bytes.size())) {
    throw Failure(where + ": not a valid preset: " + PresetFaultText(preset.fault));
  }
  return preset;
}

double ChannelGainDb(uint32_t code) { return GainCodeDb(code, kChannelGainLowDb, kChannelGainHighDb); }

double MasterGainDb(uint32_t code) { return GainCodeDb(code, kMasterGainLowDb, kMasterGainHighDb); }

// Combines two views of the plan: `choice` is the answer for this channel at this stream rate, and
// `plan` holds what belongs to the channel at any rate, such as its gain and the offset of its
// record. The fields `filtered`, `reason` and `noFilterForRate` come straight from `choice.use`,
// so they cannot disagree with the text.
ChannelUse DescribeChannelUse(const Preset& preset, int channel, uint32_t streamRate) {
  const FilterChoice choice = preset.plan.ForStream(channel, streamRate);
  const ChannelPlan& plan = preset.plan.Channel(channel);
  ChannelUse use;
  use.designRate = choice.filterRate;
  use.reason = UseName(choice.use);
  use.filtered = choice.Loaded();
  use.noFilterForRate = choice.use == FilterUse::kNoFilterForRate;
  // A non-null rate means that a filter was found for the design rate, not that it is usable: one
  // with the wrong length is still the chunk that decides. Without one, the channel's record is
  // named. With no record or an invalid preset there is nothing to point at, so `offset` and
  // `where` stay empty.
  if (choice.rate != nullptr) {
    use.offset = choice.rate->offset;
    use.where = "filter at " + OffsetText(*use.offset);
  } else if (plan.use != FilterUse::kNoRecord && plan.use != FilterUse::kPresetInvalid) {
    use.offset = plan.offset;
    use.where = "record at " + OffsetText(*use.offset);
  }

  // Without a usable filter the channel's gain still applies.
  const std::string gainOnly = "gain only (" + DbText(ChannelGainDb(plan.gainCode)) + "): ";
  const std::string filter = "the " + RateText(choice.filterRate) + " filter";
  switch (choice.use) {
    case FilterUse::kLoaded:
      // The rate named is that of the taps, which can differ from the stream's: a 192000 Hz stream
      // is described with the 96000 Hz taps.
      use.text = "filtered with the " + RateText(choice.filterRate) + " taps" +
                 (choice.spread ? " (its first 512 taps on the even taps of 1024)" : "");
      break;
    case FilterUse::kPresetInvalid: use.text = "passes through: the preset is invalid"; break;
    case FilterUse::kNoRecord: use.text = "passes through: no record for this channel"; break;
    case FilterUse::kBypassed: use.text = gainOnly + "bypassed"; break;
    case FilterUse::kNoFilterForRate: use.text = gainOnly + "no filter for " + RateText(choice.filterRate); break;
    // This case and kWrongLength dereference `choice.rate`, so they rely on the plan supplying the
    // filter together with either answer.
    case FilterUse::kFormatNotLoadable:
      use.text = gainOnly + filter + " has format " + std::to_string(choice.rate->format) + ", not 0";
      break;
    case FilterUse::kWrongLength:
      use.text = gainOnly + filter + " has " + std::to_string(choice.rate->sampleCount) + " taps, not " +
                 std::to_string(kPlannedTaps);
      break;
  }
  return use;
}

// Builds the report in three parts: a line on the file's state, the records in stored order, and
// the effect's behavior per stream rate. The records include ones the effect passes over, each
// marked with the reason, so the middle part shows what is stored and the last part what is used.
std::string PresetText(const Preset& preset, size_t storedBytes, bool trailingIsNote) {
  std::string out;
  if (const ChunkStop* cut = preset.CutLastFilter()) {
    out += "truncated preset, " + std::to_string(storedBytes) +
           " bytes: the last channel's filter list is cut short at " + OffsetText(cut->offset) + " (" +
           FilterStopText(*cut) + "); the effect loads what comes before";
  } else {
    out += "valid preset, " + std::to_string(storedBytes) + " bytes";
    // Bytes after the parsed part are either the build's note or simply ignored, and the caller
    // says which. With 6200 stored and 6168 consumed bytes, the text speaks of 32 bytes from
    // offset 6168.
    if (preset.consumedBytes < storedBytes && trailingIsNote) {
      out += " (the last " + std::to_string(storedBytes - preset.consumedBytes) + ", from " +
             OffsetText(preset.consumedBytes) + ", are the build's note of where the filters came from, which the "
             "effect skips)";
    } else if (preset.consumedBytes < storedBytes) {
      out += " (" + std::to_string(storedBytes - preset.consumedBytes) + " trailing bytes ignored, from " +
             OffsetText(preset.consumedBytes) + ")";
    }
  }
  out += "\nmaster gain " + DbText(MasterGainDb(preset.masterGainCode)) + "\n";
  out += std::to_string(preset.channels.size()) + (preset.channels.size() == 1 ? " channel record\n" : " channel records\n");
  std::set<int> seen;
  for (const ChannelPreset& record : preset.channels) {
    // `insert` reports true only for a channel number not seen before, so the second and later
    // records of a channel are the ones marked as ignored.
    const bool first = seen.insert(record.channel).second;
    out += "channel " + std::to_string(record.channel) + ": gain " + DbText(ChannelGainDb(record.gainCode));
    if (record.bypass != 0) out += ", bypassed";
    // Repetition is tested first, so a second record for channel 5 is called ignored, while the
    // first one is called not used.
    if (!first) out += " (ignored: an earlier record for this channel decides)";
    else if (record.channel >= kPlannedChannels) out += " (not used: the effect filters channels 0 and 1)";
    out += "; chunk at " + OffsetText(record.offset) + "\n";
    // A new set for each record: the same rate in two channels is normal, and only a repeat within
    // one record is marked.
    std::set<uint32_t> rates;
    for (const FilterData& filter : record.filters) {
      const bool firstForRate = rates.insert(filter.sampleRate).second;
      out += "  " + RateText(filter.sampleRate) + ": " + std::to_string(filter.SampleCount()) + " taps, format " +
             std::to_string(filter.format) + ", ";
      // Usability is judged for each filter by itself, apart from its position. A usable filter
      // can still be marked ignored below, because an earlier one for the rate decides even when
      // that one is not usable.
      out += FilterUsability(filter) == FilterUse::kLoaded ? "usable" : "not usable (needs 1024 taps in format 0)";
      // The peak gain is computed from decoded taps, so it needs the 24-bit format and at least
      // one tap.
      if (filter.format == kFilterFormat24Bit && filter.SampleCount() > 0) {
        out += ", peak gain " + DbText(StoredPeakGainDb(filter));
      }
      if (!firstForRate) out += ", ignored (an earlier filter for this rate decides)";
      out += "; chunk at " + OffsetText(filter.offset) + "\n";
    }
  }
  out += "what the effect does per stream rate:\n";
  for (uint32_t rate : kShownStreamRates) {
    out += "  " + RateText(rate) + ":";
    for (int channel = 0; channel < kPlannedChannels; ++channel) {
      const ChannelUse use = DescribeChannelUse(preset, channel, rate);
      // The label distinguishes two channels only. It goes with kPlannedChannels and with the
      // words "channels 0 and 1" above, so the three have to change together.
      out += (channel == 0 ? " channel 0 " : "; channel 1 ") + use.text;
      if (!use.where.empty()) out += " (" + use.where + ")";
    }
    out += "\n";
  }
  return out;
}

// Follows the order of PresetText but keeps numbers as numbers and gives offsets as separate keys.
// Each Key call is followed by exactly one value, object or array; a branch that skips the value
// would break the output.
std::string PresetJson(const Preset& preset, size_t storedBytes, const std::optional<std::vector<FilterSource>>* sources,
                       const std::vector<std::string>* notes) {
  JsonWriter json;
  json.BeginObject();
  // A constant, since only an accepted preset is meant to get here. A truncated one counts as
  // valid too and is told apart by the next key.
  json.Key("valid").Bool(true);
  const ChunkStop* cut = preset.CutLastFilter();
  json.Key("truncated").Bool(cut != nullptr);
  // These two keys exist only for a truncated preset, so readers should test "truncated" first.
  if (cut != nullptr) {
    json.Key("truncatedAt").Integer(static_cast<int64_t>(cut->offset));
    json.Key("truncation").String(FilterStopText(*cut));
  }
  json.Key("bytes").Integer(static_cast<int64_t>(storedBytes));
  // The subtraction is unsigned, so `storedBytes` must be the size of the bytes that were parsed;
  // a smaller number would wrap around.
  json.Key("ignoredBytes").Integer(static_cast<int64_t>(storedBytes - preset.consumedBytes));
  json.Key("headerMode").Integer(preset.headerMode);
  json.Key("masterGainDb").Number(RoundedDb(MasterGainDb(preset.masterGainCode)));
  json.Key("channels").BeginArray();
  for (const ChannelPreset& record : preset.channels) {
    json.BeginObject();
    json.Key("channel").Integer(record.channel);
    json.Key("offset").Integer(static_cast<int64_t>(record.offset));
    json.Key("bypass").Bool(record.bypass != 0);
    json.Key("gainDb").Number(RoundedDb(ChannelGainDb(record.gainCode)));
    json.Key("filters").BeginArray();
    for (const FilterData& filter : record.filters) {
      json.BeginObject();
      json.Key("sampleRate").Integer(filter.sampleRate);
      json.Key("format").Integer(filter.format);
      json.Key("taps").Integer(static_cast<int64_t>(filter.SampleCount()));
      json.Key("usable").Bool(FilterUsability(filter) == FilterUse::kLoaded);
      json.Key("peakGainDb");
      // The key is already written, so a filter without decodable taps needs an explicit null to
      // stand as its value.
      if (filter.format == kFilterFormat24Bit && filter.SampleCount() > 0) json.Number(RoundedDb(StoredPeakGainDb(filter)));
      else json.Null();
      json.Key("offset").Integer(static_cast<int64_t>(filter.offset));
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
    for (int channel = 0; channel < kPlannedChannels; ++channel) {
      const ChannelUse use = DescribeChannelUse(preset, channel, rate);
      json.Key("channel" + std::to_string(channel)).BeginObject();
      json.Key("filtered").Bool(use.filtered);
      json.Key("reason").String(use.reason);
      // Null when no chunk decides, as for a channel without a record. `where` is left out of the
      // JSON because it only repeats this offset in words.
      json.Key("offset");
      if (use.offset) json.Integer(static_cast<int64_t>(*use.offset));
      else json.Null();
      json.Key("text").String(use.text);
      json.EndObject();
    }
    json.EndObject();
  }
  json.EndArray();
  // Three states are kept apart: a null pointer leaves the key out, an empty optional writes null,
  // and an empty list writes an empty array.
  if (sources != nullptr) {
    json.Key("sources");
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
  if (notes != nullptr) {
    json.Key("notes").BeginArray();
    for (const std::string& note : *notes) json.String(note);
    json.EndArray();
  }
  json.EndObject();
  return json.Text();
}

std::vector<double> ChannelFilterTaps(const Preset& preset, int channel, uint32_t rate) {
  ImpulseResponse response;
  // The rate is an input to the loader, so it has to be set before LoadChannelFilter is called.
  response.sampleRate = rate;
  std::vector<double> taps;
  if (!preset.LoadChannelFilter(channel, response)) return taps;
  // Bounded by both the declared count and the buffer's real size, so neither a longer buffer nor
  // a larger count leads to reading wrong or absent samples.
  for (int32_t i = 0; i < response.sampleCount && i < static_cast<int32_t>(response.samples.size()); ++i) {
    taps.push_back(response.samples[static_cast<size_t>(i)] / kUnityTap);
  }
  return taps;
}

}  // namespace tarvok

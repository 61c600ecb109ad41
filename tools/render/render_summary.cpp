// The end-of-render summary, as text for people and as JSON for scripts.
#include <cmath>
#include <cstdio>

#include "tarvok_version.h"
#include "tools/base/json_writer.h"
#include "tools/base/number_text.h"
#include "tools/render/render.h"

namespace tarvok {
namespace {

// Turns a level into text. Every non-finite value, NaN and positive infinity included, comes out
// as "silence"; a finite one keeps two decimals, so -6.0206 prints as "-6.02 dBFS".
std::string Db(double db) { return std::isfinite(db) ? NumberText(db, "%.2f dBFS") : std::string("silence"); }

// The input's samples that are not audio, by kind: how many, and where the first stands
// (channel counted from 0, as in the warnings).
void InputSamplesJson(const SampleScan& scan, JsonWriter& json) {
  json.BeginObject();
  // Both entries must deduce to one pair type for the braced list to compile: the names decay to
  // const char* although their lengths differ, and taking addresses keeps the findings in scan
  // instead of copying them.
  for (const auto& [name, found] : {std::pair{"nonFinite", &scan.NonFinite()}, std::pair{"overFullScale", &scan.OverFullScale()}}) {
    json.Key(name).BeginObject().Key("count").Integer(found->count);
    // With a count of 0 there is no first sample, so channel and frame become null; writing 0
    // would look like a find in the first channel at the first frame.
    json.Key("channel");
    if (found->count > 0) json.Integer(found->channel);
    else json.Null();
    json.Key("frame");
    if (found->count > 0) json.Integer(found->frame);
    else json.Null();
    json.EndObject();
  }
  json.EndObject();
}

std::string Levels(const SignalStats& stats) { return "peak " + Db(stats.PeakDb()) + ", RMS " + Db(stats.RmsDb()); }

}  // namespace

// Builds the report line by line. Each label is padded to 11 characters, and a continuation line
// starts with 11 blanks, so a new label has to keep that width for the columns to line up. The
// warnings, channel count, sample rate and wall time appear only in Json().
std::string RenderSummary::Text() const {
  const double rate = sampleRate;
  std::string text;
  text += "input      " + input + " (" + fileFormat + ")\n";
  text += "output     " + output + " (" + outputFormat + ", " + (raw ? "raw: as the engine produced it" : "aligned with the input") +
         (tail ? ", with the tail" : "") + ")\n";
  text += "machine    " + machine + ", endpoint " + endpoint + "\n";
  // The version macro has to expand to a string literal, because it is joined to its neighbours by
  // literal concatenation and not by +.
  text += "module     " + module + " (version " TARVOK_VERSION_TEXT ")\n";
  text += "format     offered " + offeredFormat + "; " + (formatChanged ? "the effect suggested " : "accepted as ") +
         negotiatedFormat + "\n";
  // The seconds describe the input alone: 96000 frames in at a rate of 48000 print "2.000 s",
  // however many frames the tail or the flush added.
  text += "frames     " + std::to_string(inputFrames) + " in, " + std::to_string(outputFrames) + " out (" +
          NumberText(static_cast<double>(inputFrames) / rate, "%.3f s") + "); " + std::to_string(streamFrames) +
          " through the effect\n";
  if (tail) text += "tail       " + std::to_string(tailFrames) + " frames after the input (to -120 dBFS)\n";
  text += "clipped    " + std::to_string(clipped) + " samples\n";
  // The claimed length is printed without a check for -1, so whoever sets this flag must also have
  // stored a real length.
  if (inputEndedEarly) {
    text += "           the input's data ended early: its header claims " + std::to_string(inputClaimedFrames) +
            " frames\n";
  }
  text += "buffers    " + std::to_string(buffers) + " of at most " + std::to_string(bufferFrames) + " frames" +
         (inPlace ? ", in place" : ", separate input and output") + "\n";
  // latencyHns counts units of 100 ns, and 10000 of them make a millisecond: 100000 prints as
  // "10.000 ms".
  text += "latency    " + std::to_string(latencyFrames) + " frames (" + NumberText(latencyHns / 1e4, "%.3f ms") + ")" +
          (raw ? ", kept" : ", removed") + "\n";
  text += "stages     " + stagesAtStart.Text() + "\n";
  for (const SettingChange& setting : initial) {
    text += "setting    " + setting.name + "=" + std::to_string(setting.value) + " from the start\n";
  }
  for (const AppliedChange& applied : changes) {
    text += "change     " + applied.change.name + "=" + std::to_string(applied.change.value) + " at " +
            NumberText(applied.change.seconds, "%.3f s") + " (output frame " + std::to_string(applied.outputFrame) +
            ")\n";
  }
  // Without changes this line would add nothing to the stages at the start, so it is left out;
  // Json() writes stagesAtEnd in either case.
  if (!changes.empty()) text += "stages     at the end: " + stagesAtEnd.Text() + "\n";
  text += "level in   " + Levels(in) + "\n";
  text += "level out  " + Levels(out) + "\n";
  // Appended with no label or newline added here, so the helper's text has to bring its own.
  text += StageLevelsText(stageLevels);
  // The factor and its inverse are both shown: 0.2 s in APOProcess for 10 s of audio gives 0.0200
  // and "50x real time". A factor of 0, from no audio or no measured time, prints "0x" instead of
  // dividing by zero.
  text += "speed      real-time factor " + NumberText(RealTimeFactor(), "%.4f") + " (" +
          NumberText(processSeconds, "%.3f s") + " in APOProcess for " + NumberText(AudioSeconds(), "%.3f s") +
          " of audio, " + NumberText(RealTimeFactor() > 0 ? 1.0 / RealTimeFactor() : 0.0, "%.0fx real time") + ")\n";
  // Unwatched counters still hold their initial zeros, which would read as a measured result, so
  // the report ends here. A line meant for every build has to be added above this point.
  if (!realtimeWatched) {
    text += "real time  not watched here (only the Linux build watches APOProcess)\n";
    return text;
  }
  // What APOProcess did, as measured, never as assumed.
  auto figures = [&](const RealtimeFigures& f) {
    // When system calls were not trapped the count says nothing, so a question mark takes its
    // place. Allocations and page faults are printed regardless.
    std::string line = (systemCallsTrapped ? std::to_string(f.systemCalls) : std::string("?")) + " system calls";
    if (f.sanitizerSystemCalls > 0) line += " (and " + std::to_string(f.sanitizerSystemCalls) + " by the sanitizer)";
    return line + ", " + std::to_string(f.allocations) + " allocations, " + std::to_string(f.minorFaults) + " minor and " +
           std::to_string(f.majorFaults) + " major page faults";
  };
  text += "real time  inside APOProcess after the first buffer: " + figures(laterBuffers) + "\n";
  text += "           in the first buffer: " + figures(firstBuffer) + "\n";
  // The parentheses around the whole choice are needed: + binds tighter than ?:, so without them
  // the joined text would become part of the condition. Forbidden platform calls are counted apart
  // from system calls, hence the separate note when the latter were not trapped.
  text += "           " + (realtimeViolations == 0 ? std::string("no forbidden platform call (locks, waits, events, threads, registry)")
                                                : std::to_string(realtimeViolations) + " forbidden platform calls, the last " +
                                                      lastViolation) +
          (systemCallsTrapped ? "" : "; system calls not trapped in this build") + "\n";
  return text;
}

// Writes one object in a fixed key order, each Key followed by exactly one value, object or array.
// Keys stay present when a value is unknown, holding null, so scripts need not test for them; the
// exception is "realtime", which is missing when APOProcess was not watched.
std::string RenderSummary::Json() const {
  JsonWriter json;
  json.BeginObject();
  json.Key("input").String(input);
  json.Key("output").String(output);
  json.Key("machine").String(machine);
  json.Key("endpoint").String(endpoint);
  json.Key("module").String(module);
  json.Key("version").String(TARVOK_VERSION_TEXT);
  json.Key("fileFormat").String(fileFormat);
  json.Key("outputFormat").String(outputFormat);
  json.Key("offeredFormat").String(offeredFormat);
  json.Key("negotiatedFormat").String(negotiatedFormat);
  json.Key("formatChanged").Bool(formatChanged);
  json.Key("channels").Integer(channels);
  json.Key("sampleRate").Integer(sampleRate);
  json.Key("inputFrames").Integer(inputFrames);
  json.Key("inputEndedEarly").Bool(inputEndedEarly);
  // The internal -1 for "no length stated" becomes null, so a script cannot mistake it for a frame
  // count.
  json.Key("inputClaimedFrames");
  if (inputClaimedFrames >= 0) {
    json.Integer(inputClaimedFrames);
  } else {
    json.Null();
  }
  json.Key("outputFrames").Integer(outputFrames);
  json.Key("tail").Bool(tail);
  json.Key("tailFrames").Integer(tailFrames);
  json.Key("clipped").Integer(clipped);
  json.Key("streamFrames").Integer(streamFrames);
  json.Key("buffers").Integer(buffers);
  json.Key("bufferFrames").Integer(bufferFrames);
  json.Key("inPlace").Bool(inPlace);
  json.Key("raw").Bool(raw);
  json.Key("latencyFrames").Integer(latencyFrames);
  // The same conversion from 100 ns units as in Text(), but unrounded by any format here.
  json.Key("latencyMs").Number(latencyHns / 1e4);
  json.Key("stages");
  stagesAtStart.Json(json);
  json.Key("settings").BeginArray();
  for (const SettingChange& setting : initial) {
    json.BeginObject();
    json.Key("name").String(setting.name);
    json.Key("value").Integer(setting.value);
    json.EndObject();
  }
  json.EndArray();
  json.Key("warnings").BeginArray();
  for (const std::string& warning : warnings) json.String(warning);
  json.EndArray();
  json.Key("changes").BeginArray();
  // "seconds" is the time carried by the change and "outputFrame" is where it landed; streamFrame
  // is not exported.
  for (const AppliedChange& applied : changes) {
    json.BeginObject();
    json.Key("name").String(applied.change.name);
    json.Key("value").Integer(applied.change.value);
    json.Key("seconds").Number(applied.change.seconds);
    json.Key("outputFrame").Integer(applied.outputFrame);
    json.EndObject();
  }
  json.EndArray();
  json.Key("stagesAtEnd");
  stagesAtEnd.Json(json);
  // Levels are handed over as plain numbers; the word "silence" belongs to the text report only.
  json.Key("in").BeginObject().Key("peakDb").Number(in.PeakDb()).Key("rmsDb").Number(in.RmsDb()).EndObject();
  json.Key("out").BeginObject().Key("peakDb").Number(out.PeakDb()).Key("rmsDb").Number(out.RmsDb()).EndObject();
  json.Key("inputSamples");
  InputSamplesJson(inputScan, json);
  json.Key("stageLevels");
  StageLevelsJson(stageLevels, json);
  // Holds the reason as a string, or null when there is none to give.
  json.Key("stageLevelsNotMeasured");
  if (stageLevels.notMeasured.empty()) json.Null();
  else json.String(stageLevels.notMeasured);
  json.Key("processSeconds").Number(processSeconds);
  json.Key("audioSeconds").Number(AudioSeconds());
  json.Key("realTimeFactor").Number(RealTimeFactor());
  json.Key("wallSeconds").Number(wallSeconds);
  // Null separates "not watched" from a measured 0. This early return has to close the root object
  // itself, as the normal path does at the end.
  if (!realtimeWatched) {
    json.Key("realtimeViolations").Null();
    json.EndObject();
    return json.Text();
  }
  json.Key("realtimeViolations").Integer(realtimeViolations);
  json.Key("realtime").BeginObject();
  json.Key("systemCallsTrapped").Bool(systemCallsTrapped);
  // The pair types are spelled out to hold references; deduced ones would copy both sets of
  // figures. The members outlive the loop, so the references stay valid.
  for (const auto& [name, f] : {std::pair<const char*, const RealtimeFigures&>{"firstBuffer", firstBuffer},
                                std::pair<const char*, const RealtimeFigures&>{"laterBuffers", laterBuffers}}) {
    json.Key(name).BeginObject();
    // Written as a number even when calls were not trapped, where Text() shows a question mark; a
    // script has to read systemCallsTrapped before relying on it.
    json.Key("systemCalls").Integer(f.systemCalls);
    json.Key("sanitizerSystemCalls").Integer(f.sanitizerSystemCalls);
    json.Key("allocations").Integer(f.allocations);
    json.Key("minorFaults").Integer(f.minorFaults);
    json.Key("majorFaults").Integer(f.majorFaults);
    json.EndObject();
  }
  // Here -1 is kept as a number and means that no system call was counted.
  json.Key("lastSystemCall").Integer(lastSystemCall);
  // Closes "realtime"; the next call closes the root.
  json.EndObject();
  json.EndObject();
  return json.Text();
}

}  // namespace tarvok

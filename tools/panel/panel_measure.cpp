// The Measure and design page's data: the sweep as `sweep` writes it, the impulse responses of an
// uploaded recording as `impulse` extracts them, and the correction `design` makes, with graphs
// of the measured, target and predicted responses.
#include <sndfile.h>

#include <algorithm>
#include <cmath>

#include "tools/base/json_writer.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/measure/correction_design.h"
#include "tools/measure/designed_preset.h"
#include "tools/measure/impulse_extraction.h"
#include "tools/measure/sweep_signal.h"
#include "tools/panel/panel_graph.h"
#include "tools/panel/panel_routes.h"
#include "tools/panel/panel_server.h"
#include "tools/panel/panel_store.h"
#include "tools/panel/panel_uploads.h"
#include "tools/plot/plot_analysis.h"
#include "tools/preset/preset_builder.h"

namespace tarvok {
namespace {

// A recording of the sweep: tens of seconds of several channels at a high rate.
constexpr size_t kMaxRecordingBytes = 60u << 20;
// An impulse-response or house-curve file.
constexpr size_t kMaxResponseBytes = 32u << 20;
constexpr double kImpulseGraphMs = 20;  // the start of the response, where its peak lies

// The sweep the form describes, as `tarvok sweep` takes the same options.
SweepShape SweepFromForm(const PanelRequest& request) {
  // A default SweepShape supplies the fallback for each field, so the form shares its defaults
  // with the code that makes the sweep.
  SweepShape shape;
  shape.sampleRate = request.Whole("rate", shape.sampleRate);
  shape.seconds = request.Number("seconds", shape.seconds);
  shape.fromHz = request.Number("from", shape.fromHz);
  // Needs the rate read above: the default end stays below half the rate. At 48000 Hz, 0.45 times
  // the rate is 21600, so 20000 is used; at 32000 Hz it is 14400.
  shape.toHz = request.Number("to", std::min(20000.0, 0.45 * shape.sampleRate));
  shape.levelDb = request.Number("level", shape.levelDb);
  shape.leadSeconds = request.Number("lead", shape.leadSeconds);
  shape.tailSeconds = request.Number("tail", shape.tailSeconds);
  // Checked last, once every field is in place, so that callers get only a shape that passed.
  CheckSweepShape(shape);
  return shape;
}

// Audio as the command writes it (32-bit float WAV), read back as the next command reads it.
std::string AudioFileBytes(const AudioColumns& audio, const std::string& name) {
  UploadFolder folder;
  WriteAudioColumns(folder.PathFor(name), audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  return ReadWholeFile(folder.PathFor(name));
}

// Gives back the samples as a 32-bit float WAV file holds them, so a step run here works on the
// same values as a command that reads the file.
AudioColumns ThroughFile(const AudioColumns& audio, const std::string& name) {
  UploadFolder folder;
  WriteAudioColumns(folder.PathFor(name), audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  return ReadAudioColumns(folder.PathFor(name));
}

std::string ChannelName(size_t c) { return "channel " + std::to_string(c); }

Graph ResponseGraph(const AudioColumns& response) {
  // The grid ends at 0.45 of the rate, under the half-rate limit: 21600 Hz for 48000 Hz. It is
  // built once, and every channel is smoothed onto it, as the curves share one x.
  Graph graph{"measured response (1/6-octave smoothed)", "frequency (Hz)", "level (dB)", true,
              GraphFrequencies(0.45 * response.sampleRate), {}, {}, ""};
  for (size_t c = 0; c < response.channels.size(); ++c) {
    graph.curves.push_back({ChannelName(c), SmoothedLevelsDb(response.channels[c], response.sampleRate, 6, graph.x)});
  }
  return graph;
}

Graph ImpulseGraph(const AudioColumns& response) {
  Graph graph{"impulse response (start)", "time (ms)", "amplitude", false, {}, {}, {}, ""};
  // Capped at the response's length, so a short response is drawn whole and the copies below stay
  // in range. At 48000 Hz the cap from time is 0.02 * 48000 = 960 frames, the last at 959 / 48 =
  // 19.98 ms. Each channel must hold at least Frames() samples.
  const size_t frames = std::min(response.Frames(), static_cast<size_t>(kImpulseGraphMs / 1000 * response.sampleRate));
  for (size_t i = 0; i < frames; ++i) graph.x.push_back(1000.0 * static_cast<double>(i) / response.sampleRate);
  for (size_t c = 0; c < response.channels.size(); ++c) {
    graph.curves.push_back({ChannelName(c), {response.channels[c].begin(), response.channels[c].begin() + frames}});
  }
  return graph;
}

// Takes the figures from the extraction result, but the rate, length and graphs from the stored
// response, which is the one a later download or design will use.
std::string ImpulseJson(const StoredResponse& stored, const ImpulseResult& result) {
  JsonWriter json;
  json.BeginObject();
  json.Key("id").String(stored.id);
  json.Key("name").String(stored.name);
  json.Key("rate").Integer(stored.response.sampleRate);
  json.Key("taps").Integer(static_cast<int64_t>(stored.response.Frames()));
  json.Key("startMs").Number(result.startSeconds * 1000);
  json.Key("sweepFromHz").Number(result.sweepFromHz);
  json.Key("sweepToHz").Number(result.sweepToHz);
  json.Key("channels").BeginArray();
  for (const ChannelImpulse& channel : result.channels) {
    json.BeginObject();
    json.Key("peakMs").Number(channel.peakSeconds * 1000);
    json.Key("snrDb");
    // An unknown ratio is sent as null, so the page can tell it from a measured 0 dB.
    channel.snrKnown ? json.Number(channel.snrDb) : json.Null();
    json.Key("harmonicsDb").BeginArray();
    for (double db : channel.harmonicsDb) json.Number(db);
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.Key("graphs").BeginArray();
  WriteGraph(json, ResponseGraph(stored.response));
  WriteGraph(json, ImpulseGraph(stored.response));
  json.EndArray();
  json.EndObject();
  return json.Text();
}

// The folder belongs to the caller, which also places the uploaded response in it.
DesignOptions DesignFromForm(const PanelRequest& request, UploadFolder& folder) {
  DesignOptions options;
  options.smoothingFraction = request.Number("smoothing", options.smoothingFraction);
  options.windowCycles = request.Number("window_cycles", options.windowCycles);
  options.maxBoostDb = request.Number("max_boost", options.maxBoostDb);
  options.maxCutDb = request.Number("max_cut", options.maxCutDb);
  options.fromHz = request.Number("from", options.fromHz);
  options.toHz = request.Number("to", options.toHz);
  // Unlike the numbers above, the two switches do not fall back to the defaults of DesignOptions:
  // any value other than "1" turns them off.
  options.plain = request.Value("plain") == "1";
  options.keepLevel = request.Value("keep_level") == "1";
  // The target as `design --target` takes it: flat, tilt=DB, or a house-curve file.
  if (request.form.count("target_file") != 0 && !request.form.find("target_file")->second.filename.empty()) {
    options.target = ParseTarget(folder.Place(request.File("target_file", "a house-curve file", kMaxResponseBytes)));
  } else {
    options.target = ParseTarget(request.Value("target", "flat"));
  }
  return options;
}

// Per channel: the curves `plot design` draws (measured, target, filter, predicted corrected, the
// filter's limits), and as shaded bands what it shades: beyond the corrected range, and every
// band left more than 1 dB from the target. A plain inverse has none (it is not judged).
std::vector<Graph> DesignGraphs(const CorrectionDesign& design) {
  std::vector<Graph> graphs;
  for (size_t c = 0; c < design.channels.size(); ++c) {
    const ChannelCorrection& channel = design.channels[c];
    const DesignCurves& curves = channel.curves;
    // A channel without curves gets no graph, so there may be fewer graphs than channels; the
    // title keeps the channel's own number. The test also guards front() and back() below, which
    // need a non-empty vector.
    if (curves.hz.empty()) continue;
    Graph graph{ChannelName(c) + ": measured, target, filter, predicted", "frequency (Hz)", "level (dB)", true, curves.hz, {}, {}, ""};
    graph.curves.push_back({"measured", curves.measuredDb});
    graph.curves.push_back({"target", curves.targetDb});
    graph.curves.push_back({"filter (1024 taps)", curves.filterDb});
    graph.curves.push_back({"predicted corrected", curves.correctedDb});
    // The limits are single figures, repeated for each frequency so that they draw as level lines
    // over the shared x.
    graph.curves.push_back({"largest boost", std::vector<double>(curves.hz.size(), curves.highestDb)});
    graph.curves.push_back({"largest cut", std::vector<double>(curves.hz.size(), curves.lowestDb)});
    graph.spanLabel = "not corrected within 1 dB";
    // With curves from 10 to 21600 Hz and a corrected range of 20 to 20000 Hz, the two outer spans
    // are 10 to 20 and 20000 to 21600. Where the range reaches or passes an end of the curves, the
    // span is empty or reversed and WriteGraph leaves it out.
    graph.spans.push_back({curves.hz.front(), curves.fromHz});
    graph.spans.push_back({curves.toHz, curves.hz.back()});
    for (const Shortfall& band : channel.shortfalls) graph.spans.push_back({band.fromHz, band.toHz});
    graphs.push_back(std::move(graph));
  }
  return graphs;
}

// The preset id lets the page refer to the stored preset in later requests. The channels array
// lists every channel, while the graphs array skips those without curves, so the two must not be
// matched by index.
std::string DesignJson(const StoredPreset& preset, const DesignOptions& options, const CorrectionDesign& design) {
  JsonWriter json;
  json.BeginObject();
  json.Key("presetId").String(preset.id);
  json.Key("presetName").String(preset.name);
  json.Key("target").String(options.target.Name());
  json.Key("peakGainDb").Number(design.peakGainDb);
  json.Key("loweredDb").Number(design.loweredDb);
  json.Key("channels").BeginArray();
  for (const ChannelCorrection& channel : design.channels) {
    json.BeginObject();
    json.Key("levelDb").Number(channel.levelDb);
    json.Key("gainDb").Number(channel.gainDb);
    json.Key("arrivalMs").Number(channel.arrivalMs);
    json.Key("shortfalls").BeginArray();
    for (const Shortfall& shortfall : channel.shortfalls) {
      json.BeginObject().Key("fromHz").Number(shortfall.fromHz).Key("toHz").Number(shortfall.toHz);
      json.Key("neededDb").Number(shortfall.neededDb).EndObject();
    }
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
  json.Key("graphs").BeginArray();
  for (const Graph& graph : DesignGraphs(design)) WriteGraph(json, graph);
  json.EndArray();
  json.EndObject();
  return json.Text();
}

}  // namespace

// The routes form a chain through the store: /api/impulse stores a response and replies with its
// id, /api/impulse/download and /api/design look it up by that id, and /api/design stores a
// preset. The handlers keep a reference to the store, so it must outlive the server's use of them;
// RunPanel creates it first.
void AddMeasureRoutes(PanelServer& server, PanelStore& store) {
  server.Get("/api/sweep", [](const PanelRequest& request) {
    const SweepShape shape = SweepFromForm(request);
    const int channels = request.Whole("channels", 1);
    // Must come before the cast to size_t below, which would turn a negative count into a huge
    // one.
    if (channels < 1 || channels > 8) throw UsageError("channels " + std::to_string(channels) + ": must be 1 to 8");
    AudioColumns audio;
    audio.sampleRate = shape.sampleRate;
    // The sweep is made once and copied, so every channel carries the same signal.
    audio.channels.assign(static_cast<size_t>(channels), MakeSweep(shape));
    return PanelReply::Download(AudioFileBytes(audio, "sweep.wav"), "sweep.wav", "audio/wav");
  });
  // A recording (and the sweep file that was played, else the sweep the form describes).
  server.Post("/api/impulse", [&store](const PanelRequest& request) {
    UploadFolder folder;
    return WithUploads(folder, [&] {
      const PanelUpload& recordingUpload = request.File("recording", "the recording", kMaxRecordingBytes);
      const std::string recordingPath = folder.Place(recordingUpload);
      AudioColumns sweep;
      std::string sweepName = "the sweep";
      // The same test as for the target file: a field with an empty filename means no sweep file
      // was chosen, and the sweep is made from the form.
      if (request.form.count("sweep") != 0 && !request.form.find("sweep")->second.filename.empty()) {
        const PanelUpload& sweepUpload = request.File("sweep", "the sweep file", kMaxRecordingBytes);
        sweepName = sweepUpload.filename;
        sweep = ReadAudioColumns(folder.Place(sweepUpload));
      } else {
        const SweepShape shape = SweepFromForm(request);
        // Passed through a file so that the reference has the float samples that /api/sweep gives
        // for the same fields, not the values before rounding. One channel is enough here.
        sweep = ThroughFile({shape.sampleRate, {MakeSweep(shape)}}, "sweep.wav");
      }
      const AudioColumns recording = ReadAudioColumns(recordingPath);
      const ImpulseResult result = ExtractImpulse(recording, recordingUpload.filename, sweep, sweepName, ImpulseOptions{});
      const std::string name = request.Value("response_name", "impulse.wav");
      // The fallback above serves a missing field; this one serves a name that was sent blank. The
      // response is stored as read back from a WAV file, so a design by id starts from the same
      // samples as one from the downloaded file.
      const StoredResponse& stored = store.AddResponse(name.empty() ? "impulse.wav" : name,
                                                       ThroughFile(result.response, "impulse.wav"));
      return PanelReply::Json(ImpulseJson(stored, result));
    });
  });
  server.Get("/api/impulse/download", [&store](const PanelRequest& request) {
    const StoredResponse& stored = store.Response(request.Value("id"));
    // "impulse.wav" only names the temporary file; the user receives it under the stored name.
    return PanelReply::Download(AudioFileBytes(stored.response, "impulse.wav"), stored.name, "audio/wav");
  });
  // What the form starts with: `design`'s own defaults.
  server.Get("/api/design/defaults", [](const PanelRequest&) {
    const DesignOptions defaults;
    JsonWriter json;
    json.BeginObject();
    // The keys are the field names DesignFromForm reads, so a renamed field must change in both
    // places.
    json.Key("smoothing").Number(defaults.smoothingFraction);
    json.Key("window_cycles").Number(defaults.windowCycles);
    json.Key("max_boost").Number(defaults.maxBoostDb);
    json.Key("max_cut").Number(defaults.maxCutDb);
    json.Key("from").Number(defaults.fromHz);
    json.Key("to").Number(defaults.toHz);
    json.EndObject();
    return PanelReply::Json(json.Text());
  });
  // The design of a response extracted before (id) or uploaded (file "response").
  server.Post("/api/design", [&store](const PanelRequest& request) {
    UploadFolder folder;
    return WithUploads(folder, [&] {
      // The options are read before the response, so a bad option or target file fails before any
      // audio is decoded.
      const DesignOptions options = DesignFromForm(request, folder);
      AudioColumns measured;
      std::string name;
      // An uploaded response wins over an id; the id is looked up only when no file was chosen.
      if (request.form.count("response") != 0 && !request.form.find("response")->second.filename.empty()) {
        const PanelUpload& upload = request.File("response", "an impulse-response file", kMaxResponseBytes);
        name = upload.filename;
        measured = ReadAudioColumns(folder.Place(upload));
      } else {
        const StoredResponse& stored = store.Response(request.Value("id"));
        name = stored.name;
        // This is a copy: the stored response stays as it is for further designs with other
        // options.
        measured = stored.response;
      }
      // The filters are designed for the whole list of kFilterRates, whatever rate the measurement
      // was made at.
      const std::vector<uint32_t> rates(std::begin(kFilterRates), std::end(kFilterRates));
      const CorrectionDesign design = DesignCorrection(measured, name, options, rates);
      const std::string presetName = request.Value("preset_name", "room.tkp");
      const StoredPreset& preset =
          store.AddPreset(presetName.empty() ? "room.tkp" : presetName, DesignedPreset(design, measured.sampleRate, name));
      return PanelReply::Json(DesignJson(preset, options, design));
    });
  });
}

}  // namespace tarvok

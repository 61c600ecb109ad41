// The Presets page's data: a preset shown as `preset show` shows it with a graph per channel,
// built from uploaded filter files as `preset build` builds it, installed as `preset install`
// installs it, its filters as `preset extract` writes them, and as the registry file of
// `preset export-reg`.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "apo/settings/preset.h"
#include "tools/audio/whole_audio.h"
#include "tools/base/json_writer.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/panel/panel_graph.h"
#include "tools/panel/panel_machine.h"
#include "tools/panel/panel_routes.h"
#include "tools/panel/panel_server.h"
#include "tools/panel/panel_store.h"
#include "tools/panel/panel_uploads.h"
#include "tools/plot/plot_analysis.h"
#include "tools/plot/preset_responses.h"
#include "tools/preset/filter_provenance.h"
#include "tools/preset/preset_builder.h"
#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

// A stored preset is a few hundred kilobytes at most (256 channels would be far more than any).
constexpr size_t kMaxPresetBytes = 16u << 20;
// A filter file: 1024 taps, or a measured response of seconds at a high rate.
constexpr size_t kMaxFilterBytes = 32u << 20;

// Per channel: the magnitude of each filter the effect would load, one curve per rate, as
// `plot preset` draws them.
std::vector<Graph> PresetGraphs(const Preset& preset) {
  std::vector<Graph> graphs;
  const PresetResponses responses = EvaluatePresetFilters(preset, ChannelRecords(preset), 0);
  for (const PresetResponses::Channel& channel : responses.channels) {
    Graph graph;
    graph.title = "channel " + std::to_string(channel.record->channel) +
                  (channel.record->bypass ? ": bypassed (the effect passes it through)" : ": filter magnitude");
    graph.xLabel = "frequency (Hz)";
    graph.yLabel = "magnitude (dB)";
    graph.logX = true;
    graph.x = responses.frequencies;
    for (const FilterResponse& filter : channel.filters) {
      graph.curves.push_back({std::to_string(filter.rate) + " Hz", filter.response.magnitudeDb});
    }
    graphs.push_back(std::move(graph));
  }
  return graphs;
}

// The page's view of one preset: what `preset show --json` says, the graphs, and its id.
std::string PresetViewJson(const StoredPreset& stored, const std::string& where) {
  const Preset preset = ParsePresetOrFail(stored.bytes, where);
  const std::optional<std::vector<FilterSource>> sources =
      ReadProvenance(stored.bytes.data() + preset.consumedBytes, stored.bytes.size() - preset.consumedBytes);
  JsonWriter json;
  json.BeginObject();
  json.Key("id").String(stored.id);
  json.Key("name").String(stored.name);
  json.Key("where").String(where);
  json.Key("bytes").Integer(static_cast<int64_t>(stored.bytes.size()));
  json.Key("text").String(PresetText(preset, stored.bytes.size()) + ProvenanceText(sources));
  json.Key("truncated").Bool(preset.CutLastFilter() != nullptr);
  // The registry file for a Windows machine is the stand-in's export; on Windows itself regedit
  // exports the installed preset.
#if defined(_WIN32)
  json.Key("registryFile").Bool(false);
#else
  json.Key("registryFile").Bool(true);
#endif
  json.Key("filters").BeginArray();
  std::set<std::pair<int, uint32_t>> listed;
  for (const ChannelPreset& record : preset.channels) {
    for (const FilterData& filter : record.filters) {
      if (FilterUsability(filter) != FilterUse::kLoaded || !listed.insert({record.channel, filter.sampleRate}).second) continue;
      json.BeginObject().Key("channel").Integer(record.channel).Key("rate").Integer(filter.sampleRate).EndObject();
    }
  }
  json.EndArray();
  json.Key("graphs").BeginArray();
  for (const Graph& graph : PresetGraphs(preset)) WriteGraph(json, graph);
  json.EndArray();
  json.EndObject();
  return json.Text();
}

std::vector<unsigned char> Bytes(const std::string& content) { return {content.begin(), content.end()}; }

// Fields of a build: master_db, fill_rates; per channel C: channel_C (present), gain_C, bypass_C;
// the files as ir_NNN_C_RATE, NNN their order on the page (three digits, so that the names sort
// in that order), which is the order `preset build` stores them in.
PresetRecipe BuildRecipe(const PanelRequest& request, UploadFolder& folder) {
  PresetRecipe recipe;
  recipe.masterDb = request.Number("master_db", 0.0);
  recipe.fillRates = request.Value("fill_rates") == "1";
  for (int channel = 0; channel < 256; ++channel) {
    const std::string c = std::to_string(channel);
    if (!request.Has("channel_" + c)) continue;
    ChannelRecipe recipeChannel;
    recipeChannel.channel = channel;
    recipeChannel.gainDb = request.Number("gain_" + c, 0.0);
    recipeChannel.bypass = request.Value("bypass_" + c) == "1";
    recipe.channels.push_back(std::move(recipeChannel));
  }
  for (const auto& [name, upload] : request.form) {
    if (name.rfind("ir_", 0) != 0 || upload.filename.empty()) continue;
    unsigned order = 0, channel = 0, rate = 0;
    char end = 0;
    if (std::sscanf(name.c_str(), "ir_%3u_%u_%u%c", &order, &channel, &rate, &end) != 3 || rate == 0 || rate > 1000000) {
      throw UsageError(upload.filename + ": sent as " + name + ", not as ir_NNN_CHANNEL_RATE");
    }
    const auto owner = std::find_if(recipe.channels.begin(), recipe.channels.end(),
                                    [&](const ChannelRecipe& c) { return c.channel == static_cast<int>(channel); });
    if (owner == recipe.channels.end()) throw UsageError(upload.filename + ": for channel " + std::to_string(channel) + ", which is not in the preset");
    if (upload.content.size() > kMaxFilterBytes) {
      throw UsageError(upload.filename + ": larger than the " + std::to_string(kMaxFilterBytes >> 20) +
                       " MB a filter file may have");
    }
    owner->filters.push_back({rate, folder.Place(upload)});
  }
  for (const ChannelRecipe& channel : recipe.channels) {
    if (channel.filters.empty()) throw UsageError("channel " + std::to_string(channel.channel) + ": choose at least one filter file");
  }
  return recipe;
}

// The filter as `preset extract` writes it: one channel of 32-bit float WAV, 1.0 unity gain.
PanelReply FilterDownload(const StoredPreset& stored, int channel, uint32_t rate) {
  const Preset preset = ParsePresetOrFail(stored.bytes, stored.name);
  AudioColumns filter;
  filter.sampleRate = static_cast<int>(rate);
  filter.channels.push_back(ChannelFilterTaps(preset, channel, rate));
  if (filter.channels.front().empty()) {
    throw UsageError(stored.name + ": channel " + std::to_string(channel) + " has no usable filter for " +
                     std::to_string(rate) + " Hz");
  }
  UploadFolder folder;
  const std::string name = "channel" + std::to_string(channel) + "-" + std::to_string(rate) + ".wav";
  WriteAudioColumns(folder.PathFor(name), filter, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  return PanelReply::Download(ReadWholeFile(folder.PathFor(name)), name, "audio/wav");
}

}  // namespace

void AddPresetRoutes(PanelServer& server, const PanelMachine& machine, PanelStore& store) {
  // The preset the machine gives the effect.
  server.Get("/api/preset/installed", [&machine, &store](const PanelRequest& request) {
    machine.Load();
    const std::string endpoint = request.Value("endpoint");
    const InstalledPreset installed =
        FindInstalledPreset(endpoint.empty() ? WideString() : ChooseEndpoint(endpoint, machine.Name()));
    if (!installed.found) throw Failure(machine.Name() + ": no preset installed (the effect runs without filters)");
    const StoredPreset& stored = store.AddPreset("installed.tkp", installed.bytes);
    return PanelReply::Json(PresetViewJson(stored, machine.Name() + ": " + installed.where));
  });
  server.Post("/api/preset/upload", [&store](const PanelRequest& request) {
    const PanelUpload& upload = request.File("preset", "a preset file", kMaxPresetBytes);
    const StoredPreset& stored = store.AddPreset(upload.filename, Bytes(upload.content));
    return PanelReply::Json(PresetViewJson(stored, upload.filename));
  });
  server.Post("/api/preset/build", [&store](const PanelRequest& request) {
    UploadFolder folder;
    const std::vector<unsigned char> bytes = WithUploads(folder, [&] {
      const PresetRecipe recipe = BuildRecipe(request, folder);
      ValidatePresetRecipe(recipe);
      return BuildPreset(recipe);
    });
    const std::string name = request.Value("name", "preset.tkp");
    const StoredPreset& stored = store.AddPreset(name.empty() ? "preset.tkp" : name, bytes);
    return PanelReply::Json(PresetViewJson(stored, stored.name));
  });
  server.Post("/api/preset/install", [&machine, &store](const PanelRequest& request) {
    const StoredPreset& stored = store.Preset(request.Value("id"));
    const Preset preset = ParsePresetOrFail(stored.bytes, stored.name);
    if (const ChunkStop* cut = preset.CutLastFilter()) {
      throw Failure(stored.name + ": truncated preset: the last channel's filter list is cut short at offset " +
                    std::to_string(cut->offset) + " (" + FilterStopText(*cut) + "); it is not installed");
    }
    const std::string endpoint = request.Value("endpoint");
    std::string where;
    machine.Change([&] { where = PlacePreset(stored.bytes, endpoint, machine.Name()); });
    JsonWriter json;
    json.BeginObject().Key("installed").String(stored.name + " as " + where).EndObject();
    return PanelReply::Json(json.Text());
  });
  server.Get("/api/preset/view", [&store](const PanelRequest& request) {
    const StoredPreset& stored = store.Preset(request.Value("id"));
    return PanelReply::Json(PresetViewJson(stored, stored.name));
  });
  server.Get("/api/preset/download", [&store](const PanelRequest& request) {
    const StoredPreset& stored = store.Preset(request.Value("id"));
    return PanelReply::Download(std::string(stored.bytes.begin(), stored.bytes.end()), stored.name,
                                "application/octet-stream");
  });
  server.Get("/api/preset/filter", [&store](const PanelRequest& request) {
    const StoredPreset& stored = store.Preset(request.Value("id"));
    return FilterDownload(stored, request.Whole("channel", 0), static_cast<uint32_t>(request.Whole("rate", 48000)));
  });
#if !defined(_WIN32)
  server.Get("/api/preset/export", [&store](const PanelRequest& request) {
    const StoredPreset& stored = store.Preset(request.Value("id"));
    ParsePresetOrFail(stored.bytes, stored.name);
    return PanelReply::Download(PresetRegistryFileText(stored.bytes, request.Value("endpoint")), "preset-install.reg",
                                "text/plain; charset=utf-8");
  });
#endif
}

}  // namespace tarvok

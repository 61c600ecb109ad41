// tarvok preset build / show / install / export-reg.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <memory>

#include "apo/settings/preset.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "tools/base/pending_file.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/commands/preset_extract_command.h"
#include "tools/machine/correction_stages.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"
#include "tools/measure/rate_bass.h"
#include "tools/preset/filter_gain.h"
#include "tools/preset/filter_provenance.h"
#include "tools/preset/preset_builder.h"
#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

// ---- build ----------------------------------------------------------------------------------

struct BuildLine {
  std::string output;
  double masterDb = 0.0;
  std::vector<int> channels;      // --channel values in order
  std::vector<double> gains;      // --gain-db values in order
  std::vector<std::string> filters;  // --filter values in order
  std::vector<std::string> irs;      // --ir (the older name of --filter) values in order
  int bypassCount = 0;            // --bypass occurrences (which channel: from the order)
  bool fit = false;
  bool fillRates = false;
  bool force = false;
  CLI::App* command = nullptr;    // for the order in which the options came
};

ImpulseResponseFile ParseFilter(const std::string& option, const std::string& text) {
  const size_t equals = text.find('=');
  const std::string rate = text.substr(0, equals);
  size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(rate, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (equals == std::string::npos || used != rate.size() || value == 0 || value > 1000000 || equals + 1 == text.size()) {
    throw UsageError(option + " " + text + ": expected RATE=FILE, e.g. 48000=left.wav");
  }
  return {static_cast<uint32_t>(value), text.substr(equals + 1), option};
}

// Groups the options by the --channel that precedes them.
PresetRecipe GroupBuildLine(const BuildLine& line) {
  PresetRecipe recipe;
  recipe.masterDb = line.masterDb;
  recipe.fit = line.fit;
  recipe.fillRates = line.fillRates;
  recipe.force = line.force;
  size_t channel = 0, gain = 0, filter = 0, ir = 0;
  for (const CLI::Option* option : line.command->parse_order()) {
    const std::string name = option->get_name();
    if (name == "--channel") {
      recipe.channels.push_back({});
      recipe.channels.back().channel = line.channels.at(channel++);
      continue;
    }
    const bool perChannel = name == "--gain-db" || name == "--bypass" || name == "--filter" || name == "--ir";
    if (!perChannel) continue;
    if (recipe.channels.empty()) throw UsageError(name + " must follow the --channel it belongs to");
    ChannelRecipe& current = recipe.channels.back();
    if (name == "--gain-db") current.gainDb = line.gains.at(gain++);
    if (name == "--bypass") current.bypass = true;
    if (name == "--filter") current.filters.push_back(ParseFilter(name, line.filters.at(filter++)));
    if (name == "--ir") current.filters.push_back(ParseFilter(name, line.irs.at(ir++)));
  }
  return recipe;
}

int RunBuild(const BuildLine& line) {
  const PresetRecipe recipe = GroupBuildLine(line);
  ValidatePresetRecipe(recipe);
  const std::vector<unsigned char> bytes = BuildPreset(recipe);
  WriteFileAtomically(line.output, std::string(bytes.begin(), bytes.end()));
  Preset stored;
  stored.ParsePreset(bytes.data(), bytes.size());
  size_t filters = 0;
  for (const ChannelPreset& channel : stored.channels) filters += channel.filters.size();
  std::printf("%s: preset of %zu bytes, %zu channel%s, %zu filter%s\n", line.output.c_str(), bytes.size(),
              recipe.channels.size(), recipe.channels.size() == 1 ? "" : "s", filters, filters == 1 ? "" : "s");
  const LoudestFilter loudest = FindLoudestFilter(stored);
  if (loudest.found) {
    std::printf("peak gain: %s\n", LoudestFilterText(loudest).c_str());
    if (loudest.gainDb > kClipFreeGainDb) {
      // The channel gain reaches down to -12 dB; a louder filter needs designing again.
      const double lower = std::ceil(loudest.gainDb * 10.0) / 10.0;
      char remedy[96];
      if (lower <= 12.0) {
        std::snprintf(remedy, sizeof(remedy), "lower the channel with --gain-db %.1f or design the filter with headroom",
                      -lower);
      } else {
        std::snprintf(remedy, sizeof(remedy), "design the filter with headroom");
      }
      std::fprintf(stderr, "tarvok: warning: %s: a full-scale input clips behind it; %s\n",
                   LoudestFilterText(loudest).c_str(), remedy);
    }
  }
  return 0;
}

// ---- show -----------------------------------------------------------------------------------

struct ShowLine {
  std::string file;      // preset file, or
  std::string registry;  // machine file to find the installed preset in
  std::string endpoint;  // endpoint whose property is the fallback
  bool json = false;
};

std::vector<unsigned char> ReadPresetFile(const std::string& path) {
  const std::string content = ReadWholeFile(path);
  return std::vector<unsigned char>(content.begin(), content.end());
}

int RunShow(const ShowLine& line) {
  std::vector<unsigned char> bytes;
  std::string where;
  WideString endpoint;
  if (!line.file.empty()) {
    if (!line.registry.empty()) throw UsageError("preset show: give FILE or --registry, not both");
    bytes = ReadPresetFile(line.file);
    where = line.file;
  } else {
    if (line.registry.empty() && !kOwnRegistry) {
      throw UsageError("preset show: give a preset FILE or --registry MACHINE.reg");
    }
    LoadMachineFile(line.registry);
    const std::string machine = MachineName(line.registry);
    endpoint = line.endpoint.empty() ? WideString() : ChooseEndpoint(line.endpoint, machine);
    const InstalledPreset installed = FindInstalledPreset(endpoint);
    if (!installed.found) {
      throw Failure(machine + ": no preset installed (the effect runs without filters)");
    }
    bytes = installed.bytes;
    where = machine + ": " + installed.where;
  }
  const Preset preset = ParsePresetOrFail(bytes, where);
  const std::optional<std::vector<FilterSource>> sources =
      ReadProvenance(bytes.data() + preset.consumedBytes, bytes.size() - preset.consumedBytes);
  // What the preset will do: the bass the high rates keep and its loudest filter; then, in the
  // text, the stages beside it (a preset file has no machine: the effect's defaults say which).
  std::vector<std::string> notes;
  const std::string bass = BassAtRatesText(preset);
  for (size_t at = 0, end; (end = bass.find('\n', at)) != std::string::npos; at = end + 1) {
    notes.push_back(bass.substr(at, end - at));
  }
  const LoudestFilter loudest = FindLoudestFilter(preset);
  if (loudest.found) notes.push_back("peak gain: " + LoudestFilterText(loudest));
  if (line.json) {
    // The preset's own notes only: the same preset gives the same JSON on every machine.
    std::fputs(PresetJson(preset, bytes.size(), &sources, &notes).c_str(), stdout);
    return 0;
  }
  std::printf("%s\n%s%s", where.c_str(), PresetText(preset, bytes.size(), sources.has_value()).c_str(),
              ProvenanceText(sources).c_str());
  for (const std::string& note : notes) std::printf("%s\n", note.c_str());
  const std::string settings = line.file.empty() ? "other stages" : "other stages with the effect's default settings";
  const WideString reported = line.file.empty() && endpoint.empty() ? StageEndpoint("", "") : endpoint;
  for (const std::string& stage : OtherStagesText(reported, line.registry)) {
    std::printf("%s: %s\n", settings.c_str(), stage.c_str());
  }
  return 0;
}

// ---- install and export-reg -----------------------------------------------------------------

struct InstallLine {
  std::string file;      // preset file
  std::string registry;  // machine file (install); it must exist
  std::string endpoint;  // install as this endpoint's property instead of the stored preset
  bool force = false;    // install a preset whose last filter list is cut short
};

int RunInstall(const InstallLine& line) {
  std::vector<unsigned char> bytes = ReadPresetFile(line.file);
  bool cut = false;
  LoudestFilter loudest;
  {
    // The parse holds a copy of every filter: judged, then gone before the machine is loaded.
    const Preset preset = ParsePresetOrFail(bytes, line.file);
    const ChunkStop* cutAt = preset.CutLastFilter();
    cut = cutAt != nullptr;
    if (cut && !line.force) {
      throw Failure(line.file + ": truncated preset: the last channel's filter list is cut short at offset " +
                    std::to_string(cutAt->offset) + " (" + FilterStopText(*cutAt) + "); install it anyway with --force");
    }
    loudest = FindLoudestFilter(preset);
  }
  const bool loud = loudest.found && loudest.gainDb > kLargestInstalledGainDb;
  if (loud && !line.force) {
    throw Failure(line.file + ": " + LoudestFilterText(loudest) + ", more than +24 dB: no loudspeaker correction " +
                  "needs that; install it anyway with --force");
  }
  MachineFileEdit edit(line.registry, MachineFileEdit::Missing::Fails);
  const std::string where = PlacePreset(bytes, line.endpoint, MachineName(line.registry));
  bytes = std::vector<unsigned char>();  // the registry holds them now
  edit.Save();
  std::printf("%s: installed %s as %s\n", MachineName(line.registry).c_str(), line.file.c_str(), where.c_str());
  if (cut) std::fprintf(stderr, "tarvok: warning: %s is truncated; installed because of --force\n", line.file.c_str());
  if (loud) {
    std::fprintf(stderr, "tarvok: warning: %s: %s; installed because of --force\n", line.file.c_str(),
                 LoudestFilterText(loudest).c_str());
  } else if (loudest.found) {
    std::printf("peak gain: %s\n", LoudestFilterText(loudest).c_str());
  }
  for (const std::string& stage : OtherStagesText(StageEndpoint(line.endpoint, MachineName(line.registry)),
                                                  line.registry)) {
    std::printf("other stages: %s\n", stage.c_str());
  }
  if (!line.endpoint.empty() && ReadBinary(HKEY_LOCAL_MACHINE, kPresetsKeyPath.Wide(), kDefaultPresetValue.Wide())) {
    std::printf("note: the machine also has a \"%s\" preset, which the effect reads first\n", kDefaultPresetValue.Text());
  }
  return 0;
}

#if !defined(_WIN32)
int RunExport(const InstallLine& line) {
  const std::vector<unsigned char> bytes = ReadPresetFile(line.file);
  ParsePresetOrFail(bytes, line.file);
  std::fputs(PresetRegistryFileText(bytes, line.endpoint).c_str(), stdout);
  return 0;
}
#endif  // !_WIN32

}  // namespace

void AddPresetCommands(CLI::App& app, CommandRun& run) {
  CLI::App* preset = app.add_subcommand("preset", "Build, inspect and install loudspeaker-correction presets");
  preset->require_subcommand(1);

  auto build = std::make_shared<BuildLine>();
  CLI::App* buildCommand = preset->add_subcommand(
      "build",
      "Build a preset from correction-filter files");
  buildCommand->footer("Build a preset from correction filters:\n"
      "  tarvok preset build -o FILE [--master-db DB] (--channel C [--gain-db DB] [--bypass]\n"
      "                      --filter RATE=FILE.wav...)...\n"
      "Each --gain-db, --bypass and --filter belongs to the --channel before it. A filter is the\n"
      "correction itself (what `tarvok design` makes from a measurement), not the measured response: a\n"
      "one-channel file at RATE whose sample of 1.0 is the convolver's unit gain (stored as 2^22 of the\n"
      "24-bit taps, which leaves 6 dB of headroom); a tap beyond -2.0..2.0 is an error, not clipped. A\n"
      "file that looks measured (silence before a late peak, energy past tap 1024, a long decay) gets a\n"
      "warning. The effect uses only 1024-tap filters: a longer one is cut with a 64-tap half-window\n"
      "fade-out (the energy cut off is reported in dB), a shorter one padded with zeros. --fill-rates makes the filters of\n"
      "22050, 32000, 44100, 48000, 88200, 96000 and 176400 Hz that were not given, resampling the\n"
      "nearest given rate with libsoxr (very high quality, linear phase). A response for 192000 Hz is\n"
      "refused: the effect runs such streams with the 96000 Hz filter (--force stores it anyway).\n"
      "The preset carries a note of where each filter came from, which `preset show` prints.");
  build->command = buildCommand;
  buildCommand->add_option("-o,--output", build->output, "Preset file to write")->required();
  buildCommand->add_option("--master-db", build->masterDb, "Master gain, -12 to 0 dB (default 0)");
  buildCommand->add_option("--channel", build->channels, "Start a channel: output channel index (0 and 1 are filtered)");
  buildCommand->add_option("--gain-db", build->gains, "Gain of the channel, -12 to +12 dB (default 0)");
  buildCommand->add_flag("--bypass", build->bypassCount, "The channel gets no filter (its responses are still stored)");
  buildCommand->add_option("--filter", build->filters, "RATE=FILE: the channel's correction filter for one sample rate");
  buildCommand->add_option("--ir", build->irs,
                           "The older name of --filter: RATE=FILE is a correction filter's impulse response, "
                           "not a measured one");
  buildCommand->add_flag("--fit", build->fit,
                         "Accepted for older command lines: every response is now cut or padded to 1024 taps");
  buildCommand->add_flag("--fill-rates", build->fillRates,
                         "Make the filters for the rates not given by resampling the nearest given one");
  buildCommand->add_flag("--force", build->force, "Store a response for 192000 Hz (never loaded) with a warning");
  buildCommand->callback([build, &run] { run = [build] { return RunBuild(*build); }; });

  auto show = std::make_shared<ShowLine>();
  CLI::App* showCommand = preset->add_subcommand(
      "show",
      "Show what the effect will use of a preset");
  showCommand->footer("Parse a preset with the effect's own parser and print what the effect will use: channels, gains\n"
      "in dB, the filters per rate and whether each is usable (1024 taps, format 0), and for each common\n"
      "stream rate (8000 to 384000 Hz; 192000 uses the 96000 Hz filter on even taps) whether a channel\n"
      "is filtered or gets its gain only. A preset whose last filter list is cut short is named as\n"
      "truncated (the effect still loads it, without the cut filter). An invalid preset is reported with\n"
      "the offset where parsing failed, and the exit status is 1.");
  showCommand->add_option("FILE", show->file, "Preset file");
  showCommand->add_option("--registry", show->registry,
                          std::string("Show the preset installed on this machine instead (\"") + kDefaultPresetValue.Text() +
                              "\", else the endpoint's)");
  showCommand->add_option("--endpoint", show->endpoint, "With --registry: the endpoint whose preset property is the fallback");
  showCommand->add_flag("--json", show->json, "Print as JSON");
  showCommand->callback([show, &run] { run = [show] { return RunShow(*show); }; });

  auto install = std::make_shared<InstallLine>();
  CLI::App* installCommand = preset->add_subcommand(
      "install",
      std::string("Install a preset on ") + kMachineWords);
  installCommand->footer(std::string("Install a preset on ") + kMachineWords +
      ": as the \"" + kDefaultPresetValue.Text() + "\" value of HKLM\\" + kPresetsKeyPath.Text() + ",\n"
      "or with --endpoint as the endpoint's preset property in its " + kEndpointFxPropertiesKeyName.Text() + " key." +
      (kOwnRegistry ? "" : " The machine file\nmust exist (tarvok machine init FILE writes the default machine)."));
  installCommand->add_option("FILE", install->file, "Preset file")->required();
  CLI::Option* installRegistry = installCommand->add_option("--registry", install->registry, kRegistryOptionHelp);
  if (!kOwnRegistry) installRegistry->required();
  installCommand->add_option("--endpoint", install->endpoint, "Install as this endpoint's property");
  installCommand->add_flag("--force", install->force,
                           "Install a truncated preset (its last filter list cut short) that is otherwise refused");
  installCommand->callback([install, &run] { run = [install] { return RunInstall(*install); }; });

#if !defined(_WIN32)
  auto exporting = std::make_shared<InstallLine>();
  CLI::App* exportCommand = preset->add_subcommand(
      "export-reg",
      "Print a registry file that installs a preset on Windows");
  exportCommand->footer(std::string("Print a registry file (regedit format) that installs the preset on a Windows machine, as the\n"
      "\"") + kDefaultPresetValue.Text() + "\" preset or, with --endpoint, as that endpoint's preset property.");
  exportCommand->add_option("FILE", exporting->file, "Preset file")->required();
  exportCommand->add_option("--endpoint", exporting->endpoint, "Install as this endpoint's property");
  exportCommand->callback([exporting, &run] { run = [exporting] { return RunExport(*exporting); }; });
#endif  // !_WIN32

  AddPresetExtractCommand(*preset, run);
}

}  // namespace tarvok

// tarvok preset build / show / install / export-reg.
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/commands/preset_extract_command.h"
#include "tools/machine/machine.h"
#include "tools/machine/preset_install.h"
#include "tools/machine/preset_show.h"
#include "tools/preset/preset_file.h"

namespace tarvok {
namespace {

// ---- build ----------------------------------------------------------------------------------

struct BuildLine {
  std::string output;
  double masterDb = 0.0;
  // The value lists are filled independently, so a value's index says nothing about its channel;
  // GroupBuildLine restores that link from the order of the options.
  std::vector<int> channels;      // --channel values in order
  std::vector<double> gains;      // --gain-db values in order
  std::vector<std::string> filters;  // --filter values in order
  std::vector<std::string> irs;      // --ir (the older name of --filter) values in order
  // Gives the flag something to bind to; GroupBuildLine goes by where the flag stands, not by this
  // number.
  int bypassCount = 0;            // --bypass occurrences (which channel: from the order)
  bool fit = false;
  bool fillRates = false;
  bool force = false;
  // Not owned: it points into the CLI::App tree, which must therefore still exist when RunBuild
  // runs, and it has to be set before that.
  CLI::App* command = nullptr;    // for the order in which the options came
};

// Splits at the first '=', so the file name may contain more of them: 48000=a=b.wav gives rate
// 48000 and file a=b.wav. The option name serves the error text and is stored with the result,
// which keeps --filter and --ir apart.
ImpulseResponseFile ParseFilter(const std::string& option, const std::string& text) {
  const size_t equals = text.find('=');
  const std::string rate = text.substr(0, equals);
  size_t used = 0;
  unsigned long value = 0;
  try {
    // stoul stops at the first character that is not a digit and reports how many it consumed: for
    // 48k, used is 2 while the text has 3 characters, so it is refused below. It accepts a minus
    // sign and wraps, which makes -1 a huge number that the upper limit catches.
    value = std::stoul(rate, &used);
  } catch (const std::exception&) {
    // Text without a leading number, or with one too large for unsigned long, ends here with value
    // still 0, and value == 0 refuses it.
    used = 0;
  }
  // The value == 0 test also covers an empty rate: for =left.wav both used and rate.size() are 0,
  // so the length comparison alone would pass it. The last test refuses an empty file name.
  if (equals == std::string::npos || used != rate.size() || value == 0 || value > 1000000 || equals + 1 == text.size()) {
    throw UsageError(option + " " + text + ": expected RATE=FILE, e.g. 48000=left.wav");
  }
  // The limit of 1000000 above makes the cast to 32 bits lossless.
  return {static_cast<uint32_t>(value), text.substr(equals + 1), option};
}

// Groups the options by the --channel that precedes them.
PresetRecipe GroupBuildLine(const BuildLine& line) {
  PresetRecipe recipe;
  recipe.masterDb = line.masterDb;
  recipe.fit = line.fit;
  recipe.fillRates = line.fillRates;
  recipe.force = line.force;
  // One cursor per value list: an occurrence met in the walk takes the next unused value of its
  // own list.
  size_t channel = 0, gain = 0, filter = 0, ir = 0;
  // The walk relies on parse_order() naming an option as often as it received values. For
  // --channel 0 --gain-db -3 --channel 1 --filter 48000=r.wav, gains[0] goes to channel 0 and
  // filters[0] to channel 1, whose gainDb keeps its default.
  for (const CLI::Option* option : line.command->parse_order()) {
    const std::string name = option->get_name();
    if (name == "--channel") {
      // Opens a new entry for every occurrence; an index given twice yields two entries, since
      // nothing is merged here.
      recipe.channels.push_back({});
      recipe.channels.back().channel = line.channels.at(channel++);
      continue;
    }
    const bool perChannel = name == "--gain-db" || name == "--bypass" || name == "--filter" || name == "--ir";
    if (!perChannel) continue;
    if (recipe.channels.empty()) throw UsageError(name + " must follow the --channel it belongs to");
    ChannelRecipe& current = recipe.channels.back();
    // A repeated --gain-db under one channel overwrites the earlier value, while filters
    // accumulate in the order given.
    if (name == "--gain-db") current.gainDb = line.gains.at(gain++);
    if (name == "--bypass") current.bypass = true;
    if (name == "--filter") current.filters.push_back(ParseFilter(name, line.filters.at(filter++)));
    if (name == "--ir") current.filters.push_back(ParseFilter(name, line.irs.at(ir++)));
  }
  return recipe;
}

// Grouping finishes before WritePresetFile is entered, so a usage error in the grouped options
// leaves the output file untouched.
int RunBuild(const BuildLine& line) {
  WritePresetFile(GroupBuildLine(line), line.output);
  return 0;
}

}  // namespace

// The subcommands parse into separate requests, and their callbacks put a job into run, which the
// caller must keep alive until parsing ends and then execute.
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
  // GroupBuildLine asks the command itself for the option order. The pointer is raw because the
  // command's callback already owns build, and shared ownership both ways would form a cycle.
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

  auto show = std::make_shared<PresetShowRequest>();
  CLI::App* showCommand = preset->add_subcommand(
      "show",
      "Show what the effect will use of a preset");
  showCommand->footer("Parse a preset with the effect's own parser and print what the effect will use: channels, gains\n"
      "in dB, the filters per rate and whether each is usable (1024 taps, format 0), and for each common\n"
      "stream rate (8000 to 384000 Hz; 192000 uses the 96000 Hz filter on even taps) whether a channel\n"
      "is filtered or gets its gain only. A preset whose last filter list is cut short is named as\n"
      "truncated (the effect still loads it, without the cut filter). An invalid preset is reported with\n"
      "the offset where parsing failed, and the exit status is 1.");
  // Not marked required, because --registry can name the source instead; the parser itself accepts
  // both or neither.
  showCommand->add_option("FILE", show->file, "Preset file");
  showCommand->add_option("--registry", show->registry,
                          std::string("Show the preset installed on this machine instead (\"") + kDefaultPresetValue.Text() +
                              "\", else the endpoint's)");
  showCommand->add_option("--endpoint", show->endpoint, "With --registry: the endpoint whose preset property is the fallback");
  showCommand->add_flag("--json", show->json, "Print as JSON");
  showCommand->callback([show, &run] { run = [show] { ShowPreset(*show); return 0; }; });

  auto install = std::make_shared<PresetInstallRequest>();
  CLI::App* installCommand = preset->add_subcommand(
      "install",
      std::string("Install a preset on ") + kMachineWords);
  installCommand->footer(std::string("Install a preset on ") + kMachineWords +
      ": as the \"" + kDefaultPresetValue.Text() + "\" value of HKLM\\" + kPresetsKeyPath.Text() + ",\n"
      "or with --endpoint as the endpoint's preset property in its " + kEndpointFxPropertiesKeyName.Text() + " key." +
      (kOwnRegistry ? "" : " The machine file\nmust exist (tarvok machine init FILE writes the default machine)."));
  installCommand->add_option("FILE", install->file, "Preset file")->required();
  CLI::Option* installRegistry = installCommand->add_option("--registry", install->registry, kRegistryOptionHelp);
  // Where the tool has no registry of its own to work on, the machine file has to be named, and
  // the parser refuses the command without it.
  if (!kOwnRegistry) installRegistry->required();
  installCommand->add_option("--endpoint", install->endpoint, "Install as this endpoint's property");
  installCommand->add_flag("--force", install->force,
                           "Install a truncated preset (its last filter list cut short) that is otherwise refused");
  installCommand->callback([install, &run] { run = [install] { InstallPresetFile(*install); return 0; }; });

#if !defined(_WIN32)
  // Reuses the install request, of which this command sets file and endpoint; registry and force
  // keep their initial values.
  auto exporting = std::make_shared<PresetInstallRequest>();
  CLI::App* exportCommand = preset->add_subcommand(
      "export-reg",
      "Print a registry file that installs a preset on Windows");
  exportCommand->footer(std::string("Print a registry file (regedit format) that installs the preset on a Windows machine, as the\n"
      "\"") + kDefaultPresetValue.Text() + "\" preset or, with --endpoint, as that endpoint's preset property.");
  exportCommand->add_option("FILE", exporting->file, "Preset file")->required();
  exportCommand->add_option("--endpoint", exporting->endpoint, "Install as this endpoint's property");
  exportCommand->callback([exporting, &run] { run = [exporting] { PrintPresetRegistryFile(*exporting); return 0; }; });
#endif  // !_WIN32

  AddPresetExtractCommand(*preset, run);
}

}  // namespace tarvok

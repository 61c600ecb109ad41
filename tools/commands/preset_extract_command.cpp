/*
 * Writes the filters of a preset, or of the built-in example, into a folder. The parser fills an
 * ExtractLine, the callback stores a job in run, and that job sorts out which positional word
 * means what before ExtractPresetFilters does the work.
 */
#include "tools/commands/preset_extract_command.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "tools/base/tool_error.h"
#include "tools/preset/preset_extract.h"

namespace tarvok {
namespace {

struct ExtractLine {
  std::string preset;    // preset file (or, with --example, the folder)
  std::string folder;    // where the files go
  bool example = false;  // the built-in example preset instead of a file
};

int RunExtract(const ExtractLine& line) {
  std::string folder = line.folder;
  if (line.example) {
    // PRESET is declared first, so the lone word of --example out lands in preset and is taken as
    // the folder. With two words both fields are filled, and that is refused.
    if (folder.empty()) folder = line.preset;
    else if (!line.preset.empty()) throw UsageError("preset extract: give PRESET or --example, not both");
  } else if (line.preset.empty() || folder.empty()) {
    throw UsageError("preset extract: give PRESET and DIR (or --example DIR)");
  }
  // Reached with an empty folder when --example came without a word.
  if (folder.empty()) throw UsageError("preset extract: DIR is required");
  ExtractPresetFilters(line.example ? std::string() : line.preset, folder);
  return 0;
}

}  // namespace

void AddPresetExtractCommand(CLI::App& preset, CommandRun& run) {
  auto line = std::make_shared<ExtractLine>();
  CLI::App* extract = preset.add_subcommand("extract", "Write a preset's filters as one-channel WAV files");
  extract->footer("tarvok preset extract PRESET DIR (or --example DIR) writes each channel's filter for each rate as\n"
                  "DIR/channelC-RATE.wav: one channel of 32-bit float at RATE, one sample per tap, 1.0 being the\n"
                  "convolver's unit gain (so tarvok preset build --filter RATE=FILE takes it back unchanged).");
  // Neither word is marked required, since how many are needed depends on --example; RunExtract
  // checks that.
  extract->add_option("PRESET", line->preset, "Preset file");
  extract->add_option("DIR", line->folder, "Folder to write the files into (made when missing)");
  extract->add_flag("--example", line->example, "The built-in example preset (the default machine's) instead of PRESET");
  extract->callback([line, &run] { run = [line] { return RunExtract(*line); }; });
}

}  // namespace tarvok

/*
 * Shows what the effect would use of one preset, taken from a file or from a loaded machine.
 * Either source ends as bytes and a text saying where they came from; parsing, notes and printing
 * are then shared. JSON output ends with the preset's own notes, while text goes on to the stages
 * beside it.
 */
#include "tools/machine/preset_show.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "apo/settings/preset.h"
#include "platform/com.h"
#include "tools/base/tool_error.h"
#include "tools/machine/correction_stages.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/measure/rate_bass.h"
#include "tools/preset/filter_gain.h"
#include "tools/preset/filter_provenance.h"
#include "tools/preset/preset_file.h"
#include "tools/preset/preset_report.h"

namespace tarvok {


void ShowPreset(const PresetShowRequest& request) {
  std::vector<unsigned char> bytes;
  std::string where;
  WideString endpoint;
  if (!request.file.empty()) {
    if (!request.registry.empty()) throw UsageError("preset show: give FILE or --registry, not both");
    bytes = ReadPresetFile(request.file);
    where = request.file;
  } else {
    // Where the tool has a registry of its own, both options may be missing: the empty name then
    // stands for that registry.
    if (request.registry.empty() && !kOwnRegistry) {
      throw UsageError("preset show: give a preset FILE or --registry MACHINE.reg");
    }
    LoadMachineFile(request.registry);
    const std::string machine = MachineName(request.registry);
    // Without a requested endpoint none is chosen yet, because ChooseEndpoint throws when it finds
    // none and a stored preset can be shown without one.
    endpoint = request.endpoint.empty() ? WideString() : ChooseEndpoint(request.endpoint, machine);
    const InstalledPreset installed = FindInstalledPreset(endpoint);
    if (!installed.found) {
      throw Failure(machine + ": no preset installed (the effect runs without filters)");
    }
    bytes = installed.bytes;
    where = machine + ": " + installed.where;
  }
  const Preset preset = ParsePresetOrFail(bytes, where);
  // The provenance is looked for in whatever follows the bytes the parser used: of 1000 bytes with
  // 900 consumed, the last 100.
  const std::optional<std::vector<FilterSource>> sources =
      ReadProvenance(bytes.data() + preset.consumedBytes, bytes.size() - preset.consumedBytes);
  // What the preset will do: the bass the high rates keep and its loudest filter; then, in the
  // text, the stages beside it (a preset file has no machine: the effect's defaults say which).
  std::vector<std::string> notes;
  const std::string bass = BassAtRatesText(preset);
  // Each newline closes one note: "a\nb\n" gives "a" and "b", and an empty text gives none.
  for (size_t at = 0, end; (end = bass.find('\n', at)) != std::string::npos; at = end + 1) {
    notes.push_back(bass.substr(at, end - at));
  }
  const LoudestFilter loudest = FindLoudestFilter(preset);
  if (loudest.found) notes.push_back("peak gain: " + LoudestFilterText(loudest));
  if (request.json) {
    // The preset's own notes only: the same preset gives the same JSON on every machine.
    std::fputs(PresetJson(preset, bytes.size(), &sources, &notes).c_str(), stdout);
    return;
  }
  std::printf("%s\n%s%s", where.c_str(), PresetText(preset, bytes.size(), sources.has_value()).c_str(),
              ProvenanceText(sources).c_str());
  for (const std::string& note : notes) std::printf("%s\n", note.c_str());
  const std::string settings = request.file.empty() ? "other stages" : "other stages with the effect's default settings";
  // Only an installed preset shown without --endpoint needs an endpoint found now. For a file it
  // stays empty, since there is no machine to take one from.
  const WideString reported = request.file.empty() && endpoint.empty() ? StageEndpoint("", "") : endpoint;
  for (const std::string& stage : OtherStagesText(reported, request.registry)) {
    std::printf("%s: %s\n", settings.c_str(), stage.c_str());
  }
}

}  // namespace tarvok

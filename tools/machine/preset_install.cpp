/*
 * Installs a preset file into a machine's registry, or prints it as the text of a registry file.
 * An install makes its refusals from the file alone, then loads the machine, places the bytes and
 * saves, and reports only after the save. That order keeps a refused preset away from the machine.
 */
#include "tools/machine/preset_install.h"

#include <cstdio>
#include <vector>

#include "apo/settings/preset.h"
#include "audio_engine/registry_access.h"
#include "platform/registry.h"
#include "tools/base/tool_error.h"
#include "tools/machine/correction_stages.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"
#include "tools/preset/filter_gain.h"
#include "tools/preset/preset_file.h"
#include "tools/preset/preset_report.h"

namespace tarvok {


void InstallPresetFile(const PresetInstallRequest& request) {
  std::vector<unsigned char> bytes = ReadPresetFile(request.file);
  bool cut = false;
  LoudestFilter loudest;
  {
    // The parse holds a copy of every filter: judged, then gone before the machine is loaded.
    const Preset preset = ParsePresetOrFail(bytes, request.file);
    // Null when the last filter list is whole; otherwise it tells where and why the list stops,
    // for the message below.
    const ChunkStop* cutAt = preset.CutLastFilter();
    cut = cutAt != nullptr;
    if (cut && !request.force) {
      throw Failure(request.file + ": truncated preset: the last channel's filter list is cut short at offset " +
                    std::to_string(cutAt->offset) + " (" + FilterStopText(*cutAt) + "); install it anyway with --force");
    }
    loudest = FindLoudestFilter(preset);
  }
  // A gain exactly at the limit installs without --force, and a preset in which no filter was
  // found has no gain to judge.
  const bool loud = loudest.found && loudest.gainDb > kLargestInstalledGainDb;
  if (loud && !request.force) {
    throw Failure(request.file + ": " + LoudestFilterText(loudest) + ", more than +24 dB: no loudspeaker correction " +
                  "needs that; install it anyway with --force");
  }
  // Must come before PlacePreset, which works on the registry that this edit loads and later
  // saves.
  MachineFileEdit edit(request.registry, MachineFileEdit::Missing::Fails);
  const std::string where = PlacePreset(bytes, request.endpoint, MachineName(request.registry));
  // Assigning a fresh vector gives the memory back before the save; clear() would keep the
  // capacity.
  bytes = std::vector<unsigned char>();  // the registry holds them now
  edit.Save();
  std::printf("%s: installed %s as %s\n", MachineName(request.registry).c_str(), request.file.c_str(), where.c_str());
  if (cut) std::fprintf(stderr, "tarvok: warning: %s is truncated; installed because of --force\n", request.file.c_str());
  if (loud) {
    std::fprintf(stderr, "tarvok: warning: %s: %s; installed because of --force\n", request.file.c_str(),
                 LoudestFilterText(loudest).c_str());
  } else if (loudest.found) {
    std::printf("peak gain: %s\n", LoudestFilterText(loudest).c_str());
  }
  for (const std::string& stage : OtherStagesText(StageEndpoint(request.endpoint, MachineName(request.registry)),
                                                  request.registry)) {
    std::printf("other stages: %s\n", stage.c_str());
  }
  // The effect reads the stored preset before an endpoint's own, so an install to an endpoint can
  // succeed and still change nothing that is heard.
  if (!request.endpoint.empty() && ReadBinary(HKEY_LOCAL_MACHINE, kPresetsKeyPath.Wide(), kDefaultPresetValue.Wide())) {
    std::printf("note: the machine also has a \"%s\" preset, which the effect reads first\n", kDefaultPresetValue.Text());
  }
}

#if !defined(_WIN32)
void PrintPresetRegistryFile(const PresetInstallRequest& request) {
  const std::vector<unsigned char> bytes = ReadPresetFile(request.file);
  // Called for its throw alone: an invalid preset ends here, before anything is printed.
  ParsePresetOrFail(bytes, request.file);
  std::fputs(PresetRegistryFileText(bytes, request.endpoint).c_str(), stdout);
}
#endif  // !_WIN32

}  // namespace tarvok

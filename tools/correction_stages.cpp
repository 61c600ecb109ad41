/*
 * Tells the user which other stages of the effect alter a correction before it reaches the
 * loudspeakers, and can turn those stages off. OtherStagesText turns a stage report into lines of
 * text, StageEndpoint picks the endpoint to ask about, and SwitchToCorrectionOnly writes the two
 * settings that the text advises, along with the one that enables the effect.
 */
#include "tools/correction_stages.h"

#include "tools/machine.h"
#include "tools/machine_setting_commands.h"
#include "tools/stage_report.h"

namespace tarvok {

std::vector<std::string> OtherStagesText(const WideString& endpointGuid, const std::string& machine) {
  // Carries its own trailing space, so the commands below read correctly when it is empty.
  const std::string file = kOwnRegistry ? "" : (machine.empty() ? "MACHINE.reg" : machine) + " ";
  // Both stereo stages run at 48000 Hz; the rate changes only where they have no tables.
  const StageReport stages = ReportStages(endpointGuid, 48000, 2);
  std::vector<std::string> lines;
  // Returns early, because under a bypass the state of the other stages makes no difference.
  if (stages.bypassed) {
    lines.push_back("the effect is bypassed (" + stages.bypassReason + "): no correction reaches the loudspeakers");
    return lines;
  }
  if (stages.threeD) {
    lines.push_back(std::string("the 3D stage is on: its crossfeed mixes each channel into the other") +
                    (stages.soundTarget >= 0
                         ? " and target curve " + std::to_string(stages.soundTarget) +
                               " is merged into the filters by minimum-phase resynthesis"
                         : std::string()) +
                    ": the loudspeakers no longer get the measured correction");
  }
  if (stages.autoVolume) {
    lines.push_back("the automatic volume is on: a three-band compressor before the filters changes the levels with "
                    "the music and limits at full scale, so a filter's boost can clip after it");
  }
  // Still empty only if neither stage is on, so the advice appears just when there is something to
  // turn off.
  if (lines.empty()) {
    lines.push_back("no other stage acts: the loudspeakers get the correction alone");
  } else {
    lines.push_back("for the correction alone: tarvok machine set " + file +
                    "Tarvok3dEnabled=0 TarvokAutoVolumeEnabled=0 (or tarvok design IR --install " + file + "...)");
  }
  return lines;
}

WideString StageEndpoint(const std::string& requested, const std::string& machine) {
  if (!requested.empty()) return ChooseEndpoint(requested, machine);
  // Without a request the first active endpoint in the listed order wins; an empty string means
  // none is active.
  for (const WideString& endpoint : RenderEndpoints()) {
    if (IsEndpointActive(endpoint)) return endpoint;
  }
  return WideString();
}

void SwitchToCorrectionOnly() {
  WriteSettings({ParseSetting("--install", "TarvokEnabled=1"), ParseSetting("--install", "Tarvok3dEnabled=0"),
                 ParseSetting("--install", "TarvokAutoVolumeEnabled=0")},
                "", "");
}

}  // namespace tarvok

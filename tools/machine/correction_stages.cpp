/*
 * Tells the user which stages besides the correction change what the loudspeakers get, and can
 * switch those stages off. StageEndpoint picks the endpoint, and OtherStagesText turns the stage
 * report for it into lines of text, adding a hint with the switching command when a stage acts.
 * SwitchToCorrectionOnly makes the same change directly in the process's registry.
 */
#include "tools/machine/correction_stages.h"

#include <algorithm>
#include <cstdio>

#include "tools/machine/machine.h"
#include "tools/machine/machine_settings.h"
#include "tools/machine/stage_report.h"
#include "tools/measure/target_curve_levels.h"

namespace tarvok {
namespace {

// "target curve 2 (-3.1 to +4.0 dB over 100 Hz-16 kHz)", from the effect's own curve design at
// 48000 Hz.
std::string TargetCurveText(int32_t target) {
  const std::vector<double> curve = TargetCurveDb(target, 48000);
  // Starting from 0 dB keeps 0 inside the range: a curve between +1 and +4 dB reads "+0.0 to
  // +4.0".
  double lowest = 0.0, highest = 0.0;
  for (size_t k = 0; k < curve.size(); ++k) {
    // Points lie 48000 / 16384 = 2.93 Hz apart, so the range runs from k = 35 (102.5 Hz) to k =
    // 5461 (15999 Hz).
    const double hz = static_cast<double>(k) * 48000.0 / 16384.0;
    if (hz < 100.0 || hz > 16000.0) continue;
    lowest = std::min(lowest, curve[k]);
    highest = std::max(highest, curve[k]);
  }
  char text[96];
  std::snprintf(text, sizeof(text), "target curve %d (%+.1f to %+.1f dB over 100 Hz-16 kHz)", target, lowest, highest);
  return text;
}

}  // namespace

std::vector<std::string> OtherStagesText(const WideString& endpointGuid, const std::string& machine) {
  // Ends in a space so that it drops into the commands below; it is empty where no file is named.
  const std::string file = kOwnRegistry ? "" : (machine.empty() ? "MACHINE.reg" : machine) + " ";
  // Both stereo stages run at 48000 Hz; the rate changes only where they have no tables.
  const StageReport stages = ReportStages(endpointGuid, 48000, 2);
  std::vector<std::string> lines;
  // Returns at once, since the state of the other stages makes no difference under a bypass.
  if (stages.Bypassed()) {
    lines.push_back("the effect is bypassed (" + stages.BypassReason() + "): no correction reaches the loudspeakers");
    return lines;
  }
  if (stages.ThreeD()) {
    // A negative sound target means that no curve is merged, and the sentence leaves that part
    // out.
    lines.push_back(std::string("the 3D stage is on: its crossfeed mixes each channel into the other") +
                    (stages.plan.soundTarget >= 0 ? " and " + TargetCurveText(stages.plan.soundTarget) +
                                                   " is merged into the filters by minimum-phase resynthesis"
                                             : std::string()) +
                    ": the loudspeakers no longer get the measured correction");
  }
  if (stages.AutoVolume()) {
    lines.push_back("the automatic volume is on: a three-band compressor before the filters changes the levels with "
                    "the music and limits at full scale, so a filter's boost can clip after it");
  }
  if (lines.empty()) {
    lines.push_back("no other stage acts: the loudspeakers get the correction alone");
  } else {
    lines.push_back("for the correction alone: tarvok machine set " + file + kThreeDSetting.name.Text() + "=0 " +
                    kAutoVolumeSetting.name.Text() + "=0 (or tarvok design IR --install " + file + "...)");
  }
  return lines;
}

WideString StageEndpoint(const std::string& requested, const std::string& machine) {
  // Only a requested endpoint can throw here. Without a request the first active one is taken, and
  // an empty result is a valid answer that OtherStagesText accepts.
  if (!requested.empty()) return ChooseEndpoint(requested, machine);
  for (const WideString& endpoint : RenderEndpoints()) {
    if (IsEndpointActive(endpoint)) return endpoint;
  }
  return WideString();
}

void SwitchToCorrectionOnly() {
  // Builds "name=value" text and parses it, so these values take the same route as typed settings;
  // "--install" is passed along as their source.
  auto set = [](const SettingLayout& setting, int value) {
    return ParseSetting("--install", std::string(setting.name.Text()) + "=" + std::to_string(value));
  };
  // Changes the process's registry only; for a machine file, DesignForMachine calls Save
  // afterwards.
  WriteSettings({set(kEnabledSetting, 1), set(kThreeDSetting, 0), set(kAutoVolumeSetting, 0)}, "", "");
}

}  // namespace tarvok

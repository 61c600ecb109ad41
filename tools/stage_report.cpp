/*
 * Works out from the registry and the installed preset which stages run for a stream, then words
 * the result. ReportStages reads the settings, the endpoint's values and the preset, and settles
 * the bypass before any stage, since a bypass turns them all off. Text and Json only format the
 * finished report and read no registry.
 */
#include "tools/stage_report.h"

#include "apo/settings/preset.h"
#include "audio_engine/registry_access.h"
#include "tools/installed_preset.h"
#include "tools/json_writer.h"
#include "tools/machine.h"
#include "tools/preset_report.h"

namespace tarvok {

StageReport ReportStages(const WideString& endpointGuid, uint32_t sampleRate, int channels) {
  StageReport report;
  const bool enabled = EffectiveSetting(kEnabledSetting) != 0;
  const bool threeDEnabled = EffectiveSetting(kThreeDSetting) != 0;
  const bool autoVolumeEnabled = EffectiveSetting(kAutoVolumeSetting) != 0;
  const bool monitoringDisabled = EffectiveSetting(kDisableSpeakerModeMonitoringSetting) != 0;
  report.soundTarget = static_cast<int32_t>(EffectiveSetting(kSoundTargetSetting));
  // -1 stands for "no target curve" from here on; Text and Json test for it with `soundTarget >=
  // 0`.
  if (!IsBuiltInSoundTarget(report.soundTarget)) report.soundTarget = -1;

  // The effect watches the endpoint's values only when it finds the endpoint and its key; an
  // absent value then reads as 0.
  bool speakerModeOk = true;
  bool bypassRequested = false;
  const WideString fx = EndpointFxPropertiesKeyPath(endpointGuid);
  // If either test fails, both defaults above stand and the endpoint cannot cause a bypass. If
  // both hold, a missing speaker mode counts as not allowing and does bypass, unless monitoring is
  // disabled.
  if (IsEndpointActive(endpointGuid) && KeyExists(HKEY_LOCAL_MACHINE, fx)) {
    speakerModeOk = ReadDword(HKEY_LOCAL_MACHINE, fx, kSpeakerModeValue.Wide()).value_or(kEndpointStatusAbsent) ==
                        kSpeakerModeAllowing ||
                    monitoringDisabled;
    bypassRequested =
        ReadDword(HKEY_LOCAL_MACHINE, fx, kBypassRequestValue.Wide()).value_or(kEndpointStatusAbsent) == kBypassRequested;
  }
  // The first reason that applies is the one reported, and a non-empty reason is what marks the
  // report as bypassed, so each cause of a bypass must set a text.
  if (!enabled) report.bypassReason = std::string(kEnabledSetting.name.Text()) + " is 0";
  else if (!speakerModeOk) report.bypassReason = "the endpoint's speaker mode is not 1";
  else if (bypassRequested) report.bypassReason = "the endpoint requests a bypass";
  report.bypassed = !report.bypassReason.empty();

  const InstalledPreset installed = FindInstalledPreset(endpointGuid);
  Preset preset;
  if (installed.found) {
    report.presetWhere = installed.where;
    // The place is reported even when parsing fails, so that the user can tell which preset is at
    // fault.
    report.presetValid = preset.ParsePreset(installed.bytes.data(), installed.bytes.size());
  } else {
    report.presetWhere = "none";
  }
  if (!report.bypassed) {
    // A mono stream has only channel 0 to correct; channels beyond the second are not looked at.
    for (int channel = 0; channel < 2 && channel < channels; ++channel) {
      report.correction[channel] = DescribeChannelUse(preset, channel, sampleRate).filtered;
    }
    // Both stages need a stereo pair, so for mono they are reported off whatever the settings say.
    report.threeD = threeDEnabled && channels >= 2;
    report.autoVolume = autoVolumeEnabled && channels >= 2;
  }
  return report;
}

std::string StageReport::Text() const {
  if (bypassed) return "none: bypassed (" + bypassReason + ")";
  std::string text;
  // Puts the comma before every stage but the first, so the list needs no trimming at its end.
  auto add = [&](const std::string& stage) { text += (text.empty() ? "" : ", ") + stage; };
  if (correction[0] || correction[1]) {
    add(std::string("correction (channel ") + (correction[0] && correction[1] ? "0 and 1" : correction[0] ? "0" : "1") + ")");
  }
  if (threeD) add(soundTarget >= 0 ? "3D (target curve " + std::to_string(soundTarget) + ")" : "3D (no target curve)");
  if (autoVolume) add("auto volume");
  return text.empty() ? "none (pass-through with the engine's 64-frame delay)" : text;
}

// The key `bypassReason` appears only in a bypass, while `soundTarget` is always there and null
// without a target curve, so readers must handle both.
void StageReport::Json(JsonWriter& json) const {
  json.BeginObject();
  json.Key("bypassed").Bool(bypassed);
  if (bypassed) json.Key("bypassReason").String(bypassReason);
  json.Key("correction").BeginArray().Bool(correction[0]).Bool(correction[1]).EndArray();
  json.Key("threeD").Bool(threeD);
  if (soundTarget >= 0) json.Key("soundTarget").Integer(soundTarget);
  else json.Key("soundTarget").Null();
  json.Key("autoVolume").Bool(autoVolume);
  json.Key("preset").String(presetWhere);
  json.Key("presetValid").Bool(presetValid);
  json.EndObject();
}

}  // namespace tarvok

/*
 * Turns the current registry into one plan of the stages that run, and words that plan as a text
 * line and as JSON. ReportStages gathers the settings, the endpoint's values and the preset into
 * StageInputs and hands them to PlanStages; Text, Json and BypassReason then only read the stored
 * plan, so they cannot disagree about it. The plan points into the preset, so the report owns the
 * preset through a shared pointer, which a later report can take over.
 */
#include "tools/machine/stage_report.h"

#include <functional>
#include <string_view>
#include <tuple>
#include <utility>

#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "tools/base/json_writer.h"
#include "tools/machine/installed_preset.h"
#include "tools/machine/machine.h"

namespace tarvok {
namespace {

// Why a stage does not run, in words; empty when it runs. `setting`: the switch of its own.
std::string Why(StageUse use, const StagePlan& plan, const SettingLayout* setting) {
  // Only kSwitchedOff reads `setting`, so a caller may pass null just for a stage that cannot have
  // that use.
  switch (use) {
    case StageUse::kRuns: return {};
    case StageUse::kBypassed: return "the effect is bypassed";
    case StageUse::kSwitchedOff: return std::string(setting->name.Text()) + " is 0";
    case StageUse::kOneChannel: return "the stream has one channel";
    case StageUse::kNoCoefficients: return "it has no coefficients for " + std::to_string(plan.sampleRate) + " Hz";
    case StageUse::kNoPreset: return "the effect holds no preset";
    case StageUse::kPresetInvalid: return "the preset is not valid";
    case StageUse::kPresetPassesOn: return "the preset loads no filter";
    case StageUse::kNoSuchChannel: return "the stream has no such channel";
  }
  return {};
}

// Why a channel gets no filter, in words; empty when it gets one.
std::string WhyUnfiltered(const ChannelCorrection& channel, const StagePlan& plan) {
  // kPresetPassesOn alone says too little: the channel's own choice tells which condition its
  // filter failed. The other uses are worded as for any stage.
  if (channel.use != StageUse::kPresetPassesOn) return Why(channel.use, plan, nullptr);
  const std::string filter = "the preset's " + std::to_string(channel.choice.filterRate) + " Hz filter";
  switch (channel.choice.use) {
    case FilterUse::kNoRecord: return "the preset has no record for the channel";
    case FilterUse::kBypassed: return "the preset's record bypasses the channel";
    case FilterUse::kNoFilterForRate:
      return "the preset has no filter for " + std::to_string(channel.choice.filterRate) + " Hz";
    case FilterUse::kFormatNotLoadable: return filter + " is not in the 24-bit format";
    case FilterUse::kWrongLength: return filter + " does not have " + std::to_string(kPlannedTaps) + " taps";
    // Neither of these explains a missing filter, so they leave the switch for the general "the
    // preset loads no filter".
    case FilterUse::kLoaded:
    case FilterUse::kPresetInvalid: break;
  }
  return Why(channel.use, plan, nullptr);
}

}  // namespace

StageReport ReportStages(const WideString& endpointGuid, uint32_t sampleRate, int channels, const StageReport* earlier) {
  StageInputs inputs;
  inputs.sampleRate = sampleRate;
  // A negative count becomes 0 here; the cast alone would turn -1 into 4294967295 channels.
  inputs.channels = channels > 0 ? static_cast<uint32_t>(channels) : 0;
  inputs.enabled = EffectiveSetting(kEnabledSetting) != 0;
  inputs.threeDEnabled = EffectiveSetting(kThreeDSetting) != 0;
  inputs.autoVolumeEnabled = EffectiveSetting(kAutoVolumeSetting) != 0;
  // This setting switches the watching off, so the test is the reverse of the three above: 0 means
  // watched.
  inputs.speakerModeWatched = EffectiveSetting(kDisableSpeakerModeMonitoringSetting) == 0;
  // The DWORD is taken as signed: 0xFFFFFFFF becomes -1, and Text and Json show a negative number
  // as no target curve.
  inputs.soundTarget = static_cast<int32_t>(EffectiveSetting(kSoundTargetSetting));
  // The effect watches the endpoint's values only when it finds the endpoint and its key; an
  // absent value then reads as 0.
  const WideString fx = EndpointFxPropertiesKeyPath(endpointGuid);
  // When this test fails, both flags keep the defaults of StageInputs.
  if (IsEndpointActive(endpointGuid) && KeyExists(HKEY_LOCAL_MACHINE, fx)) {
    inputs.speakerModeAllowed =
        ReadDword(HKEY_LOCAL_MACHINE, fx, kSpeakerModeValue.Wide()).value_or(kEndpointStatusAbsent) == kSpeakerModeAllowing;
    inputs.bypassRequested =
        ReadDword(HKEY_LOCAL_MACHINE, fx, kBypassRequestValue.Wide()).value_or(kEndpointStatusAbsent) == kBypassRequested;
  }

  StageReport report;
  {
    // The raw bytes live only in this block and are gone before the planning, so the parsed preset
    // must hold no pointer into them.
    const InstalledPreset installed = FindInstalledPreset(endpointGuid);
    report.presetWhere = installed.found ? installed.where : "none";
    report.presetBytes = installed.bytes.size();
    // std::hash promises equal results only within one run of the program, so the digest can
    // compare reports in memory but must not be stored.
    report.presetDigest = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(installed.bytes.data()), installed.bytes.size()));
    // Place, size and digest must all agree before the parsed preset is shared; the same bytes
    // found in another place are parsed again.
    if (earlier != nullptr && earlier->preset != nullptr && earlier->presetWhere == report.presetWhere &&
        earlier->presetBytes == report.presetBytes && earlier->presetDigest == report.presetDigest) {
      report.preset = earlier->preset;
    } else {
      // Without an installed preset the effect keeps the empty one it starts with.
      auto preset = std::make_shared<Preset>();
      // No result of the parse is looked at here: the preset's own `invalid` flag carries it to
      // PresetValid.
      if (installed.found) preset->ParsePreset(installed.bytes.data(), installed.bytes.size());
      report.preset = std::move(preset);
    }
  }
  // A plain pointer is enough because the report keeps the preset alive. Moving or copying the
  // report leaves the Preset at the same address, so the plan stays valid as long as a report
  // holding it exists.
  inputs.preset = report.preset.get();
  report.plan = PlanStages(inputs);
  return report;
}

std::string StageReport::BypassReason() const {
  switch (plan.bypass) {
    case Bypass::kNone: break;
    case Bypass::kDisabled: return std::string(kEnabledSetting.name.Text()) + " is 0";
    case Bypass::kSpeakerMode: return "the endpoint's speaker mode is not 1";
    case Bypass::kRequested: return "the endpoint requests a bypass";
  }
  return {};
}

std::string StageReport::Text() const {
  if (Bypassed()) return "none: bypassed (" + BypassReason() + ")";
  std::string text;
  // Puts the comma before every stage but the first, so the stages below can each be left out on
  // their own.
  auto add = [&](const std::string& stage) { text += (text.empty() ? "" : ", ") + stage; };
  if (plan.FiltersAny()) {
    // FiltersAny holds here, so when channel 0 has no filter the remaining answer is channel 1.
    add(std::string("correction (channel ") + (plan.Filters(0) && plan.Filters(1) ? "0 and 1" : plan.Filters(0) ? "0" : "1") +
        ")");
  }
  if (ThreeD()) {
    // Target curve 0 is a curve like the others: 0 gives "3D (target curve 0)", -1 gives "3D (no
    // target curve)".
    add(plan.soundTarget >= 0 ? "3D (target curve " + std::to_string(plan.soundTarget) + ")" : "3D (no target curve)");
  }
  if (AutoVolume()) add("auto volume");
  return text.empty() ? "none (pass-through with the engine's 64-frame delay)" : text;
}

void StageReport::Json(JsonWriter& json) const {
  json.BeginObject();
  json.Key("bypassed").Bool(Bypassed());
  // The key is there only when the effect is bypassed, while soundTarget below is written either
  // way, as a number or null, even if 3D does not run.
  if (Bypassed()) json.Key("bypassReason").String(BypassReason());
  json.Key("correction").BeginArray().Bool(plan.Filters(0)).Bool(plan.Filters(1)).EndArray();
  json.Key("threeD").Bool(ThreeD());
  if (plan.soundTarget >= 0) json.Key("soundTarget").Integer(plan.soundTarget);
  else json.Key("soundTarget").Null();
  json.Key("autoVolume").Bool(AutoVolume());
  json.Key("preset").String(presetWhere);
  json.Key("presetValid").Bool(PresetValid());
  // Each channel's filter: the preset's taps of which rate (spread over the even taps at 192000 Hz).
  json.Key("filters").BeginArray();
  // A channel without a filter still takes its place as null, so the array's index stays the
  // channel number.
  for (int channel = 0; channel < kPlannedChannels; ++channel) {
    if (!plan.Filters(channel)) {
      json.Null();
      continue;
    }
    const FilterChoice& choice = plan.correction[channel].choice;
    json.BeginObject().Key("rate").Integer(choice.filterRate).Key("spread").Bool(choice.spread).EndObject();
  }
  json.EndArray();
  // Why each stage that does not run stays out (null: it runs).
  json.Key("off").BeginObject();
  json.Key("correction").BeginArray();
  for (const ChannelCorrection& channel : plan.correction) {
    const std::string why = WhyUnfiltered(channel, plan);
    why.empty() ? json.Null() : json.String(why);
  }
  json.EndArray();
  // Each stage comes with its own switch, which Why needs to name the setting that is 0.
  for (const auto& [key, use, setting] : {std::tuple{"threeD", plan.threeD, &kThreeDSetting},
                                          std::tuple{"autoVolume", plan.autoVolume, &kAutoVolumeSetting}}) {
    const std::string why = Why(use, plan, setting);
    json.Key(key);
    why.empty() ? json.Null() : json.String(why);
  }
  json.EndObject();
  json.Key("crossfeedFiltersForRate").Bool(plan.crossfeedFiltersForRate);
  json.EndObject();
}

}  // namespace tarvok

// Which of the effect's stages run for a stream, and for each that stays out, why: worked out in
// one place from the five settings, the endpoint's two reports, the preset's plan and the
// stream's rate and width. The slot builder builds what the plan says; the tool reports the same
// plan (its render report and JSON, its warnings, live, plot effect, the panel), so that what it
// says and what the effect runs cannot part.
//
// Threading: PlanStages is a pure function of its arguments (no lock, no allocation), called on
// control threads; the plan points into the preset's plan, so it is read only while that preset
// lives unchanged. The two rules the real-time chain also asks for every buffer, BypassFor and
// StereoStagesFit, are constexpr and real-time safe.
#pragma once

#include <cstdint>

#include "apo/settings/preset.h"
#include "apo/settings/preset_plan.h"
#include "apo/settings/registry_layout.h"

// The stream's width when it is not fixed yet: the stereo stages are planned, and the chain
// leaves them out of every buffer too narrow for them (StereoStagesFit).
inline constexpr uint32_t kWidthPerBuffer = 0;

// The 3D stage and the automatic volume work on channels 0 and 1 together.
constexpr bool StereoStagesFit(uint32_t channels) { return channels >= 2; }

// Everything the stages of a stream depend on, as the effect holds it.
struct StageInputs {
  uint32_t sampleRate = 0;              // frames per second; 0 before any format is known
  uint32_t channels = kWidthPerBuffer;  // samples per frame, or kWidthPerBuffer
  bool enabled = SwitchDefault(kEnabledSetting);                 // the master switch
  bool threeDEnabled = SwitchDefault(kThreeDSetting);            // the 3D switch
  bool autoVolumeEnabled = SwitchDefault(kAutoVolumeSetting);    // the automatic volume switch
  int32_t soundTarget = SoundTargetDefault();                    // a built-in curve 0..4, else none
  bool speakerModeWatched = !SwitchDefault(kDisableSpeakerModeMonitoringSetting);  // monitoring not disabled
  bool speakerModeAllowed = true;       // the endpoint's speaker mode allows processing (as last reported)
  bool bypassRequested = false;         // the endpoint asks for processing to stop
  const Preset* preset = nullptr;       // the effect's preset (empty when none is installed); null: none at all
};

// Why the effect as a whole passes the signal on (delayed), checked in this order.
enum class Bypass : uint8_t {
  kNone,         // it processes
  kDisabled,     // the master switch is 0
  kSpeakerMode,  // the endpoint's speaker mode does not allow processing
  kRequested,    // the endpoint requests a bypass
};

// The bypass rule, written once for the plan and for the real-time chain's per-buffer switches.
// `speakerModeAllowed`: as judged with its watching, which the monitoring switch stops.
constexpr Bypass BypassFor(bool enabled, bool speakerModeAllowed, bool bypassRequested) {
  if (!enabled) return Bypass::kDisabled;
  if (!speakerModeAllowed) return Bypass::kSpeakerMode;
  if (bypassRequested) return Bypass::kRequested;
  return Bypass::kNone;
}

// Whether a stage runs, and if not, why not.
enum class StageUse : uint8_t {
  kRuns,             // it runs
  kBypassed,         // the effect is bypassed
  kSwitchedOff,      // its own setting is 0
  kOneChannel,       // a stereo stage on a one-channel stream
  kNoCoefficients,   // it has no coefficients at the stream's rate
  kNoPreset,         // the convolvers: the effect holds no preset
  kPresetInvalid,    // the convolvers: the preset is not valid
  kPresetPassesOn,   // a channel's correction: the preset's plan loads no filter (FilterChoice::use says why)
  kNoSuchChannel,    // a channel's correction: the stream is narrower
};

// The correction of one convolved channel.
struct ChannelCorrection {
  StageUse use = StageUse::kNoSuchChannel;  // kRuns: a filter is loaded
  FilterChoice choice;                       // the preset plan's choice at the rate (with the convolvers on)
};

struct StagePlan {
  uint32_t sampleRate = 0;              // as planned for
  uint32_t channels = kWidthPerBuffer;  // as planned for
  Bypass bypass = Bypass::kNone;

  StageUse threeD = StageUse::kRuns;      // the 3D crossfeed
  bool crossfeedFiltersForRate = false;   // it has cross-path filters of the stream's rate; else it keeps
                                          // the ones it had (a new effect's: 48000 Hz)
  StageUse autoVolume = StageUse::kRuns;  // the three-band compressor
  // The convolvers of channels 0 and 1 (off: those channels take the delays). While they run,
  // each applies its channel's gain, also where it loads no filter.
  StageUse convolvers = StageUse::kRuns;
  // The 3D switch is on: the filters loaded are resynthesised minimum phase with soundTarget's
  // curve (flat when it names none), also where the 3D stage itself does not run.
  bool resynthesised = false;
  int32_t soundTarget = -1;               // the curve, 0..4, or -1 for none
  ChannelCorrection correction[kPlannedChannels];

  bool Bypassed() const { return bypass != Bypass::kNone; }
  bool Filters(int channel) const { return correction[channel].use == StageUse::kRuns; }
  bool FiltersAny() const;
};

StagePlan PlanStages(const StageInputs& inputs);

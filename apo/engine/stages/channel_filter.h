// The filter step of a slot build for one channel, written once for the slot builder and for the
// tool that shows what the effect loads: from the preset plan's choice at the stream rate, the
// taps the channel's convolver is given. With the 3D switch on (a target curve given) the chosen
// taps go through the minimum-phase synthesis with the curve; with the switch off, or when the
// synthesis fails, the measured fixed-point taps are given instead. Either is spread over the
// even taps when the plan says so.
//
// Threading: control threads only (the synthesis holds its process-wide lock), never the
// real-time thread. Works in the caller's buffers.
#pragma once

#include <cstdint>

#include "apo/dsp/status.h"
#include "apo/settings/preset_plan.h"

// The caller's work buffers, reused from channel to channel.
struct ChannelFilterBuffers {
  double* synthesis;  // engine::kSynthesisWorkSize doubles: the synthesis's output
  int32_t* spread;    // engine::kConvolverLength taps: the measured taps spread over the even ones
};

// The taps one convolver is given: at most one of the two is set, neither for a channel that the
// plan passes through (the convolver then gets the identity).
struct ChannelTaps {
  const double* synthesised = nullptr;  // kConvolverLength taps, 1.0 unity, in buffers.synthesis
  const int32_t* measured = nullptr;    // else kConvolverLength taps at 2^-22: the plan's or buffers.spread
  bool synthesisRan = false;            // a curve was given and the plan loads a filter
  Status synthesis = Status::kOk;       // what the synthesis returned, when it ran
};

// `curveDb`: the target curve's dB values for bins 0 to 8191, or null with the 3D switch off.
ChannelTaps ChooseChannelTaps(const FilterChoice& choice, const double* curveDb,
                              const ChannelFilterBuffers& buffers);

// The measured taps as the stream rate uses them: the plan's own, or copied into `spread`
// (kConvolverLength taps) and spread there. Null for a choice that loads nothing.
const int32_t* MeasuredTaps(const FilterChoice& choice, int32_t* spread);

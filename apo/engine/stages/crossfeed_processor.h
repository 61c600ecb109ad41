// The 3D crossfeed network on channels 0 and 1: a feedback echo per channel, and a band-limited,
// delayed copy of each channel subtracted from the other and added, further delayed, to its own.
// Lives in real-time memory, one per slot; a chain stage (apo/engine/stages/chain_stage.h).
// Process runs on the real-time thread and is the only writer of the running state; Prepare and
// SetParams run on a control thread while the slot does not run.
#pragma once

#include <cstdint>

#include "apo/engine/stages/chain_stage.h"
#include "apo/engine/stages/cross_path_filters.h"
#include "apo/engine/stages/stereo_delay.h"

struct CrossfeedParams {
  float sampleRate;       // frames per second
  float inputGain;        // applied to both inputs first
  float crossGain;        // copy subtracted from the other channel
  float crossDelayMs;     // cross path delay
  float echoGain;         // delayed copy added to its own channel
  float echoDelayMs;      // extra delay of that copy
  float feedbackGain;     // feedback echo gain
  float feedbackDelayMs;  // delay in the feedback loop
};

// The fixed parameters of the stage at the given rate.
void SetCrossfeedDefaults(CrossfeedParams& params, float sampleRate);

class CrossfeedProcessor {
 public:
  // Prepared for 48000: its filter sets, parameters and delay lengths, all silent.
  CrossfeedProcessor();

  // The fixed parameters at the format's rate (SetParams with SetCrossfeedDefaults).
  Status Prepare(const StageFormat& format);
  // Takes up `params` now: a new rate loads its filter sets (an unlisted rate keeps the sets
  // loaded before) and clears them; a new delay length clears that line.
  void SetParams(const CrossfeedParams& params);
  // Real-time: filter histories, delay contents and feedback back to silence, as a new processor
  // starts; rate, filters and delay lengths stay.
  void Reset();
  // Real-time. Channels 0 and 1 of `frames` interleaved frames, in place; other channels are not
  // touched. A stream of fewer than two channels passes unchanged.
  void Process(float* buffer, UINT32 channels, UINT32 frames);

  float CurrentSampleRate() const { return currentSampleRate; }
  int32_t CrossDelay() const { return crossDelay.Length(); }
  int32_t EchoDelay() const { return echoDelay.Length(); }
  int32_t FeedbackDelay() const { return feedbackDelay.Length(); }

 private:
  CrossfeedParams params{};        // what Process runs with
  float currentSampleRate = 0.0f;  // rate the filters and delays were last set for
  StereoDelay crossDelay;          // cross paths, both channels
  StereoDelay echoDelay;           // echoes of the cross paths
  StereoDelay feedbackDelay;       // feedback loops
  CrossPathFilters crossFilters;   // high-pass then low-pass of both cross paths
  float feedback[2] = {};          // previous frame's feedback sums, left and right
};

static_assert(ChainStage<CrossfeedProcessor>);

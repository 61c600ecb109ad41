// The 3D crossfeed network on channels 0 and 1: a feedback echo per channel, and a band-limited,
// delayed copy of each channel subtracted from the other and added, further delayed, to its own.
// Lives in real-time memory, one per slot. Process runs on the real-time thread and is the only
// writer of the state; nothing else touches it while the slot runs.
#pragma once

#include <cstdint>

#include "apo/engine/stereo_delay.h"
#include "apo/engine/cross_path_filters.h"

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
  // Filters loaded with the 48000 sets and clear; delays of length 0.
  CrossfeedProcessor();

  // Real-time. Channels 0 and 1 of `frames` frames from in to out (may be equal); other channels
  // are not touched. A stream of fewer than two channels is passed through unchanged. Rate or
  // delay changes in params are taken up at the start of the call.
  void Process(int32_t frames, int32_t channels, const float* in, const CrossfeedParams& params,
               float* out);

  // Real-time as well: filter histories, delay contents and feedback back to silence, as a
  // new processor starts; rate, filters and delay lengths stay.
  void Reset();

  float CurrentSampleRate() const { return currentSampleRate; }
  int32_t CrossDelay() const { return crossDelay.Length(); }
  int32_t EchoDelay() const { return echoDelay.Length(); }
  int32_t FeedbackDelay() const { return feedbackDelay.Length(); }

 private:
  void UpdateFromParams(const CrossfeedParams& params);

  float currentSampleRate = 0.0f;  // rate the filters and delays were last set for
  StereoDelay crossDelay;          // cross paths, both channels
  StereoDelay echoDelay;           // echoes of the cross paths
  StereoDelay feedbackDelay;       // feedback loops
  CrossPathFilters crossFilters;   // high-pass then low-pass of both cross paths
  float feedback[2] = {};          // previous frame's feedback sums, left and right
};

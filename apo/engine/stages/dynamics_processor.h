// Automatic volume: a three-band stereo feedback compressor on channels 0 and 1 of each frame.
// Held by value inside a preset slot in zeroed real-time memory, so it has no heap members and
// is trivially relocatable. A chain stage (apo/engine/stages/chain_stage.h): Process runs on the
// real-time thread; Prepare and ResetDetectors on the slot-build thread while the slot is not
// processed.
#pragma once

#include <cstdint>

#include "apo/engine/stages/chain_stage.h"
#include "apo/engine/stages/dynamics_coefficients.h"
#include "apo/engine/stages/dynamics_lanes.h"

struct DynamicsBandParams {
  float bandGain;    // linear gain applied with the compressor gain
  float attack;      // smoothing per sample while the envelope rises
  float release;     // smoothing per sample while the envelope falls
  float slope;       // gain reduction per unit of envelope
  float threshold;   // linear peak above which the envelope grows
  float makeupGain;  // linear gain after compression
};

struct DynamicsParams {
  DynamicsBandParams bands[kDynamicsBandCount];  // low, mid, high
};

class DynamicsProcessor {
 public:
  DynamicsProcessor();

  // Selects the format rate's filter sets (all zero for an unlisted rate), writes the fixed band
  // parameters with attack and release rescaled to the rate, resets the detectors. The filter
  // state is kept. A rate of 0 is refused (kInvalidArgument) and changes nothing.
  Status Prepare(const StageFormat& format);
  // Real-time. Channels 0 and 1 of `frames` interleaved frames, in place; other channels are
  // not touched. A stream of fewer than two channels passes unchanged.
  void Process(float* buffer, UINT32 channels, UINT32 frames);
  // Real-time as well: filter histories to zero and the detectors reset, as a new processor
  // starts; the rate's filter sets and parameters stay.
  void Reset();
  // Every envelope and peak back to 1e-10.
  void ResetDetectors();

  const DynamicsParams& Params() const { return params; }
  float SampleRate() const { return sampleRate; }
  float Envelope(int32_t band) const { return lanes.detector[band][0]; }
  float Peak(int32_t band) const { return lanes.detector[band][1]; }

 private:
  const float* bandCoefficients[kDynamicsBandCount];   // low, mid, high sets of the current rate
  DynamicsLanesFunction processLanes;                   // chosen once, at construction
  DynamicsLaneState lanes;                              // band filter histories and detectors
  DynamicsParams params;                                // band parameters of the current rate
  float sampleRate;                                     // rate of the last Prepare
};

static_assert(ChainStage<DynamicsProcessor>);

// From a recording of the sweep to the loudspeaker's impulse response: the recording is divided
// by the sweep in the frequency domain (regularised outside the sweep's band), which puts the
// linear response at the loudspeaker's delay and each harmonic distortion product k at a time
// rise x ln(k) before it, where the window that keeps the linear response cannot reach it.
#pragma once

#include <string>
#include <vector>

#include "tools/audio/whole_audio.h"
#include "tools/measure/clock_drift.h"

namespace tarvok {

class AudioReader;

struct ImpulseOptions {
  double windowSeconds = 0.5;  // length of the response kept, from its start
  double preSeconds = 0.001;   // the start lies this long before the earliest first sound: the band edges ring both ways
  bool allowDrift = false;     // keep a recording whose clock drifts against the sweep's (named, not refused)
};

struct ChannelImpulse {
  double arrivalSeconds = 0.0;        // the first sound (within 20 dB of the peak) relative to the sweep: the delay
  double peakSeconds = 0.0;           // the largest peak, the same or a louder reflection after it
  double snrDb = 0.0;                 // peak against the noise floor after the response, dB
  bool snrKnown = false;              // the recording left room after the response to measure noise
  std::vector<double> harmonicsDb;    // products 2, 3, 4, 5: their peak against the linear peak, dB
  DriftEstimate drift;                // of the recording's clock against the sweep's
};

struct ImpulseResult {
  AudioColumns response;                 // one column per recorded channel, common start
  std::vector<ChannelImpulse> channels;  // what was found per channel
  double sweepFromHz = 0.0;              // the band found in the sweep
  double sweepToHz = 0.0;
  double startSeconds = 0.0;             // where the kept response starts, relative to the sweep
};

// `recording` (named `recordingName` in errors) of the sweep file `sweep` (its first channel is
// the sweep; named `sweepName`). Throws Failure naming what is wrong: an empty or too short recording, another
// rate, a clipped or silent channel, a recording in which the sweep is not found, a recording
// whose clock drifts against the sweep's by more than kDriftNamedPpm (unless allowDrift).
// `offset`: where `recording` starts in the whole recording, for the times reported.
ImpulseResult ExtractImpulse(const AudioColumns& recording, const std::string& recordingName,
                             const AudioColumns& sweep, const std::string& sweepName, const ImpulseOptions& options,
                             size_t offset = 0);

// The same for a recording read as it comes, of any length: a recording longer than about twice
// its sweep file is not held whole (tools/measure/sweep_locator.h), only the part around its largest
// response is.
ImpulseResult ExtractImpulse(AudioReader& recording, const AudioColumns& sweep, const std::string& sweepName,
                             const ImpulseOptions& options);

}  // namespace tarvok

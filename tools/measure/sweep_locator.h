// A recording much longer than its sweep (a recorder left running) is not held whole: it is read
// as a stream and divided by the sweep block by block (overlap-save with the sweep's inverse as a
// filter), and only the frames around its largest response are kept, which is all the extraction
// of the response needs. Memory follows the sweep's length, not the recording's.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/audio/whole_audio.h"

namespace tarvok {

class AudioReader;

struct RecordingPart {
  AudioColumns frames;      // the recording's frames [offset, offset + frames.Frames())
  size_t offset = 0;
  size_t totalFrames = 0;   // in the whole recording
};

struct SweepFilter {
  std::vector<double> taps;  // the sweep's inverse: tap m is lag m - lead
  size_t lead = 0;           // how far before lag 0 it reaches (the sweep file's length)
};

// Reads `reader` to its end. A recording of at most `wholeLimit` frames comes back whole; a longer
// one as the frames from `before` frames before the lag (recording frame less sweep frame) of its
// largest response, over all channels, to `after` frames after it.
RecordingPart ReadAroundLargestResponse(AudioReader& reader, const SweepFilter& filter, size_t wholeLimit, size_t before,
                                        size_t after);

}  // namespace tarvok

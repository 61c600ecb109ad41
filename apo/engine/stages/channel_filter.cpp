#include "apo/engine/stages/channel_filter.h"

#include <algorithm>

#include "apo/dsp/filter_synthesis.h"
#include "apo/engine/stages/engine_constants.h"

using engine::kConvolverLength;
using engine::kSynthesisWorkSize;

static_assert(kConvolverLength == kPlannedTaps, "the plan's taps fill the convolver");

const int32_t* MeasuredTaps(const FilterChoice& choice, int32_t* spread) {
  if (!choice.Loaded()) return nullptr;
  if (!choice.spread) return choice.taps;
  std::copy(choice.taps, choice.taps + kConvolverLength, spread);
  SpreadToEvenTaps(spread, kConvolverLength);
  return spread;
}

ChannelTaps ChooseChannelTaps(const FilterChoice& choice, const double* curveDb,
                              const ChannelFilterBuffers& buffers) {
  ChannelTaps taps;
  if (!choice.Loaded()) return taps;
  if (curveDb != nullptr) {
    std::fill(buffers.synthesis, buffers.synthesis + kSynthesisWorkSize, 0.0);
    taps.synthesisRan = true;
    taps.synthesis = SynthesizeFilter(kConvolverLength, choice.taps, curveDb, buffers.synthesis, nullptr);
    if (taps.synthesis) {
      if (choice.spread) SpreadToEvenTaps(buffers.synthesis, kConvolverLength);
      taps.synthesised = buffers.synthesis;
      return taps;
    }
    // A failed synthesis leaves its output at half level without the curve; the measured filter
    // is given as it is, as with the 3D switch off.
  }
  taps.measured = MeasuredTaps(choice, buffers.spread);
  return taps;
}

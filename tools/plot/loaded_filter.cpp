/*
 * Works out one channel's filter for a stream rate and returns its taps, gain and description for
 * plotting. FilterTheEffectLoads takes a choice from the preset's plan, lets ChooseChannelTaps
 * pick or synthesise the taps in buffers it lends, and copies them out as doubles on the scale
 * where 1.0 is unity.
 */
#include "tools/plot/loaded_filter.h"

#include <string>
#include <vector>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/target_curve.h"
#include "apo/engine/stages/channel_filter.h"
#include "apo/engine/stages/engine_constants.h"
#include "tools/base/tool_error.h"
#include "tools/measure/target_curve_levels.h"
#include "tools/preset/preset_report.h"

namespace tarvok {
namespace {

// A reference on the synthesis plans for one scope.
class SynthesisPlans {
 public:
  SynthesisPlans() {
    if (!CreateSynthesisPlans()) throw Failure("cannot set up the filter synthesis's transforms");
  }
  // Runs only after a creation that succeeded, since a constructor that throws leaves no object to
  // destroy.
  ~SynthesisPlans() { DestroySynthesisPlans(); }
  SynthesisPlans(const SynthesisPlans&) = delete;
  SynthesisPlans& operator=(const SynthesisPlans&) = delete;
};

}  // namespace

LoadedFilter FilterTheEffectLoads(const Preset& preset, int channel, uint32_t streamRate, bool threeD,
                                  int32_t target) {
  LoadedFilter result;
  result.channelGain = preset.plan.ChannelGain(channel);
  result.text = DescribeChannelUse(preset, channel, streamRate).text;
  const FilterChoice choice = preset.plan.ForStream(channel, streamRate);
  // A channel without a filter returns with its gain and text set, convolved false and both tap
  // vectors empty.
  if (!choice.Loaded()) return result;

  const bool spread = choice.spread;
  result.convolved = true;
  result.designRate = choice.filterRate;
  // ChannelTaps holds pointers rather than copies, so the work buffers live to the end of the
  // function.
  std::vector<double> synthesis(engine::kSynthesisWorkSize);
  std::vector<int32_t> spreadTaps(engine::kConvolverLength);
  const ChannelFilterBuffers work{synthesis.data(), spreadTaps.data()};
  ChannelTaps taps;
  if (threeD) {
    CurveBuffers buffers;
    BuildTargetCurve(buffers.curve, target, streamRate);
    SynthesisPlans plans;
    taps = ChooseChannelTaps(choice, buffers.curve.targetResponseDb, work);
  } else {
    taps = ChooseChannelTaps(choice, nullptr, work);
  }
  // As the convolver converts stored taps: to single precision, then scaled by 2^-22.
  auto convert = [](const int32_t* fixed) {
    std::vector<double> out;
    for (int32_t i = 0; i < kPlannedTaps; ++i) {
      // The inner cast already rounds stored values that need more than 24 bits: 16777217 becomes
      // 16777216 before the division.
      out.push_back(static_cast<float>(static_cast<double>(static_cast<float>(fixed[i])) / kTapUnity));
    }
    return out;
  };
  result.synthesised = taps.synthesised != nullptr;
  if (result.synthesised) {
    for (int32_t i = 0; i < kPlannedTaps; ++i) result.loaded.push_back(static_cast<float>(taps.synthesised[i]));
  } else {
    result.loaded = convert(taps.measured);
  }
  // This comes after result.loaded is filled: spreadTaps is lent out again here, and the loaded
  // taps are by then a copy.
  result.measured = convert(MeasuredTaps(choice, spreadTaps.data()));
  // Replaces the text set at the start, for instance with "96000 Hz taps spread, minimum-phase
  // resynthesis".
  const std::string rateTaps = std::to_string(result.designRate) + " Hz taps" + (spread ? " spread" : "");
  if (threeD && !result.synthesised) result.text = rateTaps + " as measured (the resynthesis failed)";
  else if (threeD) result.text = rateTaps + ", minimum-phase resynthesis";
  else result.text = rateTaps + " as measured (3D off)";
  return result;
}

}  // namespace tarvok

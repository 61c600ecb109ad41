/*
 * Works out the convolver taps that one channel gets at a stream rate. The preset's plan picks the
 * stored taps, which are always converted to floats as the measured result. With 3D on, the same
 * integer taps also go through the target curve and the synthesis, and that result becomes the
 * loaded one. If the synthesis fails or 3D is off, the loaded taps equal the measured ones.
 */
#include "tools/loaded_filter.h"

#include <string>
#include <vector>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/target_curve.h"
#include "tools/preset_report.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

// The curve's three buffers, owned here.
struct CurveBuffers {
  std::vector<double> response = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> grid = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> scratch = std::vector<double>(kCurvePointCount, 0.0);
  // Holds raw pointers into the three vectors, so it must stay declared after them, and a copied
  // CurveBuffers would still point into the original's storage.
  TargetCurve curve{response.data(), grid.data(), scratch.data(), 0, -1};
};

// A reference on the synthesis plans for one scope.
class SynthesisPlans {
 public:
  // A throw here means the object never existed, so the destructor releases the plans only after a
  // successful create.
  SynthesisPlans() {
    if (!CreateSynthesisPlans()) throw Failure("cannot set up the filter synthesis's transforms");
  }
  ~SynthesisPlans() { DestroySynthesisPlans(); }
  SynthesisPlans(const SynthesisPlans&) = delete;
  SynthesisPlans& operator=(const SynthesisPlans&) = delete;
};

}  // namespace

std::vector<double> TargetCurveDb(int32_t target, uint32_t sampleRate) {
  CurveBuffers buffers;
  BuildTargetCurve(buffers.curve, target, sampleRate);
  // The first half and the middle point: 8 points would give 5 values, indexes 0 to 4.
  return std::vector<double>(buffers.response.begin(), buffers.response.begin() + kCurvePointCount / 2 + 1);
}

LoadedFilter FilterTheEffectLoads(const Preset& preset, int channel, uint32_t streamRate, bool threeD,
                                  int32_t target) {
  LoadedFilter result;
  result.channelGain = preset.plan.ChannelGain(channel);
  result.text = DescribeChannelUse(preset, channel, streamRate).text;
  const FilterChoice choice = preset.plan.ForStream(channel, streamRate);
  // With no filter for this stream, only the gain and the text are filled in.
  if (!choice.Loaded()) return result;

  const bool spread = choice.spread;
  result.convolved = true;
  result.designRate = choice.filterRate;
  // A copy, because the spreading below works in place and the preset must stay unchanged.
  std::vector<int32_t> fixed(choice.taps, choice.taps + kPlannedTaps);

  if (threeD) {
    CurveBuffers buffers;
    BuildTargetCurve(buffers.curve, target, streamRate);
    std::vector<double> work(kSynthesisMaxTaps, 0.0);
    SynthesisPlans plans;
    if (SynthesizeFilter(kPlannedTaps, fixed.data(), buffers.curve.targetResponseDb, work.data(), nullptr) ==
        kSynthesisOk) {
      work.resize(kPlannedTaps);
      // Spreading comes after the synthesis, which has to see the taps side by side.
      if (spread) SpreadToEvenTaps(work.data(), kPlannedTaps);
      for (double tap : work) result.loaded.push_back(static_cast<float>(tap));
      result.synthesised = true;
    }
  }
  // Waits until here because the synthesis above reads `fixed` unspread.
  if (spread) SpreadToEvenTaps(fixed.data(), kPlannedTaps);
  // A tap of 2097152 (2^21) becomes 0.5. The first conversion rounds large taps: 16777217 turns
  // into 16777216 and gives 4.0.
  for (int32_t tap : fixed) {
    // As the convolver converts stored taps: to single precision, then scaled by 2^-22.
    result.measured.push_back(static_cast<float>(static_cast<double>(static_cast<float>(tap)) / kTapUnity));
  }
  if (!result.synthesised) result.loaded = result.measured;
  const std::string taps = std::to_string(result.designRate) + " Hz taps" + (spread ? " spread" : "");
  if (threeD && !result.synthesised) result.text = taps + " as measured (the resynthesis failed)";
  else if (threeD) result.text = taps + ", minimum-phase resynthesis";
  else result.text = taps + " as measured (3D off)";
  return result;
}

}  // namespace tarvok

#include "tools/loaded_filter.h"

#include <algorithm>

#include "apo/dsp/filter_synthesis.h"
#include "apo/dsp/target_curve.h"
#include "tools/filter_taps.h"
#include "tools/preset_report.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

constexpr uint32_t kSpreadStreamRate = 192000;  // streams at this rate use the 96000 taps spread
constexpr uint32_t kSpreadDesignRate = 96000;

template <class T>
void SpreadToEvenTaps(std::vector<T>& taps) {
  const std::vector<T> original = taps;
  std::fill(taps.begin(), taps.end(), T{});
  for (size_t i = 0; i < taps.size() / 2; ++i) taps[2 * i] = original[i];
}

// The curve's three buffers, owned here.
struct CurveBuffers {
  std::vector<double> response = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> grid = std::vector<double>(kCurvePointCount, 0.0);
  std::vector<double> scratch = std::vector<double>(kCurvePointCount, 0.0);
  TargetCurve curve{response.data(), grid.data(), scratch.data(), 0, -1};
};

// A reference on the synthesis plans for one scope.
class SynthesisPlans {
 public:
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
  return std::vector<double>(buffers.response.begin(), buffers.response.begin() + kCurvePointCount / 2 + 1);
}

LoadedFilter FilterTheEffectLoads(const Preset& preset, int channel, uint32_t streamRate, bool threeD,
                                  int32_t target) {
  LoadedFilter result;
  result.channelGain = preset.ChannelGain(channel);
  const ChannelUse use = DescribeChannelUse(preset, channel, streamRate);
  result.text = use.text;
  if (!use.filtered) return result;

  const bool spread = streamRate == kSpreadStreamRate;
  ImpulseResponse response;
  response.sampleRate = spread ? kSpreadDesignRate : streamRate;
  if (!preset.LoadChannelFilter(channel, response) || response.sampleCount != kPresetFilterTaps ||
      static_cast<int32_t>(response.samples.size()) < kPresetFilterTaps) {
    result.text = "passes through: no usable filter";
    return result;
  }
  result.convolved = true;
  result.designRate = response.sampleRate;
  std::vector<int32_t> fixed(response.samples.begin(), response.samples.begin() + kPresetFilterTaps);

  if (threeD) {
    CurveBuffers buffers;
    BuildTargetCurve(buffers.curve, target, streamRate);
    std::vector<double> work(kSynthesisMaxTaps, 0.0);
    SynthesisPlans plans;
    if (SynthesizeFilter(kPresetFilterTaps, fixed.data(), buffers.curve.targetResponseDb, work.data(), nullptr) ==
        kSynthesisOk) {
      work.resize(kPresetFilterTaps);
      if (spread) SpreadToEvenTaps(work);
      for (double tap : work) result.loaded.push_back(static_cast<float>(tap));
      result.synthesised = true;
    }
  }
  if (spread) SpreadToEvenTaps(fixed);
  for (int32_t tap : fixed) {
    // As the convolver converts stored taps: to single precision, then scaled by 2^-22.
    result.measured.push_back(static_cast<float>(static_cast<double>(static_cast<float>(tap)) * 0x1p-22));
  }
  if (!result.synthesised) result.loaded = result.measured;
  const std::string taps = std::to_string(result.designRate) + " Hz taps" + (spread ? " spread" : "");
  if (threeD && !result.synthesised) result.text = taps + " as measured (the resynthesis failed)";
  else if (threeD) result.text = taps + ", minimum-phase resynthesis";
  else result.text = taps + " as measured (3D off)";
  return result;
}

}  // namespace tarvok

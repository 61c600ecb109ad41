// Non-finite and overflowing input: no non-finite sample leaves the engine, and once the input
// is clean again the output is what a fresh engine makes of the same input, within the
// convolver's memory and the latency, for every combination of the stages; after a rebuild of
// both slots, it is a fresh engine's exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

constexpr UINT32 kChannels = 2;
constexpr UINT32 kFrames = 480;
constexpr UINT32 kBefore = 3000;        // clean frames before the poison
constexpr UINT32 kAfter = 4096;         // clean frames after it
constexpr UINT32 kRecoveryLimit = 1024 + 64;
constexpr UINT32 kFadeFrames = 8191;
constexpr double kRoundingTolerance = 1e-6;

struct Stages {
  DWORD enabled;
  DWORD threeD;
  DWORD autoVolume;
};

struct Poison {
  const char* name;
  float value;
  UINT32 frames;    // length of the burst
  int channel;      // the channel it hits, -1 both
};

// Deterministic noise of about -10 dBFS.
std::vector<float> Noise(UINT32 frames, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(frames) * kChannels);
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = 0.3f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

class PoisonEngine {
 public:
  PoisonEngine(FakeHost* host, const Stages& stages) : engine(host) {
    SetupWithoutSettingsWatcher(*engine, WIDE(""), {{WIDE("TarvokEnabled"), stages.enabled},
                                                    {WIDE("Tarvok3dEnabled"), stages.threeD},
                                                    {WIDE("TarvokAutoVolumeEnabled"), stages.autoVolume},
                                                    {WIDE("DisableSpeakerModeMonitoring"), 0}});
    EXPECT_EQ(LockStream(*engine, *host, kChannels, kFrames), S_OK);
    Settle(*engine, kChannels);
  }

  // The whole signal in buffers of kFrames frames, separate or in place.
  std::vector<float> Run(const std::vector<float>& signal, bool inPlace = false) {
    std::vector<float> out;
    for (size_t at = 0; at < signal.size(); at += kFrames * kChannels) {
      const size_t end = std::min(signal.size(), at + kFrames * kChannels);
      const std::vector<float> buffer(signal.begin() + at, signal.begin() + end);
      const std::vector<float> part =
          inPlace ? RunInPlace(*engine, buffer, kChannels) : RunBuffer(*engine, buffer, kChannels);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }

  ProcessingEngine& Engine() { return *engine; }

 private:
  EngineHolder engine;
};

class EnginePoisonTest : public ::testing::TestWithParam<Stages> {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    host.preset = MakePreset({{48000, Taps({{0, 0.5}, {300, 0.25}, {1023, 0.125}})}},
                             {{48000, Taps({{0, 0.5}, {512, -0.25}, {1000, 0.125}})}});
  }
  FakeHost host;
};

TEST_P(EnginePoisonTest, OutputStaysFiniteAndReturnsToAFreshEnginesOutput) {
  const float inf = std::numeric_limits<float>::infinity();
  const Poison poisons[] = {
      {"one NaN", std::numeric_limits<float>::quiet_NaN(), 1, 0},
      {"+Inf on both channels", inf, 10, -1},
      {"-Inf on the right", -inf, 100, 1},
      {"sustained 3e38", 3e38f, 2000, -1},
      {"sustained -3e38 on the left", -3e38f, 700, 0},
  };
  const std::vector<float> after = Noise(kAfter, 7);
  PoisonEngine fresh(&host, GetParam());
  const std::vector<float> want = fresh.Run(after);
  // Switches the effect off and on again (or on and off), which rebuilds both slots, and
  // returns what follows the second switch, its fade included.
  Stages toggled = GetParam();
  toggled.enabled = toggled.enabled != 0 ? 0 : 1;
  const std::vector<float> between = Noise(kFadeFrames + kFrames, 10);
  const std::vector<float> later = Noise(kFadeFrames + kAfter, 9);
  const auto switchTwice = [&](PoisonEngine& engine) {
    WriteSettings({{WIDE("TarvokEnabled"), toggled.enabled}});
    ApplySettingsKey(engine.Engine());
    engine.Run(between);
    WriteSettings({{WIDE("TarvokEnabled"), GetParam().enabled}});
    ApplySettingsKey(engine.Engine());
    return engine.Run(later);
  };
  PoisonEngine freshSwitched(&host, GetParam());
  const std::vector<float> wantLater = switchTwice(freshSwitched);
  for (const Poison& poison : poisons) {
    SCOPED_TRACE(poison.name);
    std::vector<float> signal = Noise(kBefore + poison.frames, 3);
    for (UINT32 f = kBefore; f < kBefore + poison.frames; ++f) {
      for (UINT32 c = 0; c < kChannels; ++c) {
        if (poison.channel < 0 || static_cast<UINT32>(poison.channel) == c) signal[f * kChannels + c] = poison.value;
      }
    }
    const size_t clean = signal.size();
    signal.insert(signal.end(), after.begin(), after.end());

    PoisonEngine engine(&host, GetParam());
    const std::vector<float> got = engine.Run(signal);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(std::isfinite(got[i])) << "sample " << i;
    // The convolvers' blocks start where the engine last started afresh, so the two agree to
    // rounding, not bit for bit.
    size_t recovery = 0;  // frames after the burst until the output is a fresh engine's
    for (size_t i = 0; i < want.size(); ++i) {
      const double d = std::fabs(static_cast<double>(got[clean + i]) - want[i]);
      if (d > kRoundingTolerance) recovery = i / kChannels + 1;
    }
    std::printf("%s: %zu frames until a fresh engine's output\n", poison.name, recovery);
    EXPECT_LE(recovery, kRecoveryLimit);

    // A rebuild starts the slot's 3D and automatic volume filters afresh, as its convolvers and
    // delays: once both slots are rebuilt (the one that heard the poison last), the output,
    // fade included, is what a fresh engine makes of the same switches and signal.
    const std::vector<float> gotLater = switchTwice(engine);
    double largest = 0.0;
    for (size_t i = 0; i < wantLater.size(); ++i) {
      largest = std::max(largest, std::fabs(static_cast<double>(gotLater[i]) - wantLater[i]));
    }
    EXPECT_LE(largest, kRoundingTolerance) << "after switching the effect off and on again";
  }
}

INSTANTIATE_TEST_SUITE_P(Stages, EnginePoisonTest,
                         ::testing::Values(Stages{1, 0, 0}, Stages{1, 1, 0}, Stages{1, 0, 1}, Stages{1, 1, 1},
                                           Stages{0, 0, 0}, Stages{0, 1, 0}, Stages{0, 0, 1}, Stages{0, 1, 1}),
                         [](const ::testing::TestParamInfo<Stages>& info) {
                           const Stages& s = info.param;
                           return std::string(s.enabled ? "Enabled" : "Disabled") + (s.threeD ? "With3d" : "No3d") +
                                  (s.autoVolume ? "WithAutoVolume" : "NoAutoVolume");
                         });

// Poison while a change cross-fades: the fade ends with the history, and what follows is a
// fresh engine's output in the new configuration, for separate and in-place buffers.
TEST_P(EnginePoisonTest, PoisonDuringAFadeEndsItAndRecovers) {
  // The change switches the effect on or off, so that every configuration fades.
  Stages changed = GetParam();
  changed.enabled = changed.enabled != 0 ? 0 : 1;
  const std::vector<float> after = Noise(kAfter, 5);
  PoisonEngine fresh(&host, changed);
  const std::vector<float> want = fresh.Run(after);
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "separate");
    PoisonEngine engine(&host, GetParam());
    engine.Run(Noise(3 * kFrames, 2), inPlace);
    WriteSettings({{WIDE("TarvokEnabled"), changed.enabled}});
    ApplySettingsKey(engine.Engine());
    engine.Run(Noise(2 * kFrames, 4), inPlace);  // the fade is running
    ASSERT_LT(engine.Engine().FadeCounter(engine.Engine().CurrentSlotIndex()), PresetSlot::kFadeEnd);
    std::vector<float> signal = Noise(300, 6);
    signal[2 * 299] = std::numeric_limits<float>::quiet_NaN();
    const size_t clean = signal.size();
    signal.insert(signal.end(), after.begin(), after.end());
    const std::vector<float> got = engine.Run(signal, inPlace);
    EXPECT_EQ(engine.Engine().FadeCounter(engine.Engine().CurrentSlotIndex()), PresetSlot::kFadeEnd);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(std::isfinite(got[i])) << "sample " << i;
    size_t recovery = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      if (std::fabs(static_cast<double>(got[clean + i]) - want[i]) > kRoundingTolerance) recovery = i / kChannels + 1;
    }
    EXPECT_LE(recovery, kRecoveryLimit);
  }
}

}  // namespace

// The per-buffer chain: master gain rules, which channels are convolved, delayed or only
// gained, and the edge cases of the buffer shape.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/testing.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

constexpr double kLeftGainDb = 6.0;
constexpr double kRightGainDb = -6.0;
constexpr double kMasterDb = -3.0;
constexpr double kLeftTap = 0.5;
constexpr double kRightTap = 0.25;

class EngineChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    WriteLinearSettings();
    host.preset = MakePreset({{48000, Taps({{0, kLeftTap}})}}, {{48000, Taps({{0, kRightTap}})}},
                             kLeftGainDb, kRightGainDb, kMasterDb);
  }

  // Output of channel c at frame f for an impulse of amplitude `a` at frame 0.
  static double Master() { return static_cast<float>(Db(kMasterDb)); }
  static double Left() { return kLeftTap * Db(kLeftGainDb) * Master(); }
  static double Right() { return kRightTap * Db(kRightGainDb) * Master(); }

  FakeHost host;
};

struct GainCase {
  const char* name;
  bool speakerModeNotAllowed;  // reported by the speaker-mode watcher
  bool bypassRequest;          // reported by the bypass-request watcher
  DWORD enabled;               // TarvokEnabled after the first build
  bool masterApplied;
  bool convolved;
};

TEST_F(EngineChainTest, MasterGainFollowsSpeakerModeAndBypassRequest) {
  const GainCase cases[] = {
      {"processing", false, false, 1, true, true},
      {"speaker mode not allowed", true, false, 1, false, false},
      {"disabled keeps the last master gain", false, false, 0, true, false},
      {"bypass request with speaker mode not allowed", true, true, 1, true, false},
      {"bypass request", false, true, 1, true, false},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::registry::Reset();
    EngineHolder engine(&host);
    // The preset is built once while processing, so masterGain holds its value.
    SetupWithoutSettingsWatcher(*engine, WIDE(""), {{WIDE("TarvokEnabled"), 1},
                                               {WIDE("Tarvok3dEnabled"), 0},
                                               {WIDE("TarvokAutoVolumeEnabled"), 0}});
    WriteSettings({{WIDE("TarvokEnabled"), c.enabled}});
    ApplySettingsKey(*engine);
    ReportSpeakerModeNotAllowed(*engine, c.speakerModeNotAllowed);
    ReportBypassRequest(*engine, c.bypassRequest);
    Settle(*engine, 2);
    EXPECT_EQ(engine->IsBypassed(), !c.convolved);
    ASSERT_NEAR(engine->MasterGain(), Db(kMasterDb), 1e-9);

    const std::vector<float> out = RunBuffer(
        *engine, Interleaved(2, 128, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 2);
    const double g = c.masterApplied ? Master() : 1.0;
    const double left = c.convolved ? kLeftTap * Db(kLeftGainDb) * g : g;
    const double right = c.convolved ? kRightTap * Db(kRightGainDb) * g : g;
    for (UINT32 f = 0; f < 128; ++f) {
      EXPECT_NEAR(out[2 * f], f == kLatency ? left : 0.0, 1e-5) << "frame " << f;
      EXPECT_NEAR(out[2 * f + 1], f == kLatency ? right : 0.0, 1e-5) << "frame " << f;
    }
  }
}

// Channels past the first two carry the convolvers' latency at any width the stream is locked
// with, so a click on every channel comes out aligned.
TEST_F(EngineChainTest, WideStreamsConvolveTwoAndDelayEveryOtherChannel) {
  for (const UINT32 channels : {3u, 10u, 4096u}) {
    SCOPED_TRACE(channels);
    EngineHolder engine(&host);
    ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
    ASSERT_EQ(LockStream(*engine, host, channels, 160), S_OK);
    auto amplitude = [](UINT32 c) { return 0.1 * (c % 10 + 1); };
    const std::vector<float> out = RunBuffer(*engine, Interleaved(channels, 160, [&](UINT32 f, UINT32 c) {
                                         return f == 0 ? static_cast<float>(amplitude(c)) : 0.0f;
                                       }),
                                       channels);
    for (UINT32 f = 0; f < 160; ++f) {
      for (UINT32 c = 0; c < channels; ++c) {
        const double a = static_cast<float>(amplitude(c));
        const double gain = c == 0 ? Left() : c == 1 ? Right() : Master();
        const double expected = f == kLatency ? a * gain : 0.0;
        ASSERT_NEAR(out[f * channels + c], expected, 1e-5) << "frame " << f << " channel " << c;
      }
    }
  }
}

// Delays that cannot be widened at lock time fail the lock and leave the engine as it was; a
// later lock widens them.
TEST_F(EngineChainTest, LockFailsWhenTheDelaysCannotBeWidened) {
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  const long live = platform::testing::LiveRealtimeBlocks();
  platform::testing::FailRealtimeAllocation(1);
  EXPECT_EQ(LockStream(*engine, host, 10, 160), E_OUTOFMEMORY);
  platform::testing::FailRealtimeAllocation(2);
  EXPECT_EQ(LockStream(*engine, host, 10, 160), E_OUTOFMEMORY);
  platform::testing::FailRealtimeAllocation(0);
  EXPECT_EQ(platform::testing::LiveRealtimeBlocks(), live);
  auto click = [](UINT32 f, UINT32) { return f == 0 ? 0.5f : 0.0f; };
  std::vector<float> out = RunBuffer(*engine, Interleaved(8, 160, click), 8);
  EXPECT_NEAR(out[kLatency * 8 + 7], 0.5 * Master(), 1e-6);
  ASSERT_EQ(LockStream(*engine, host, 10, 160), S_OK);
  out = RunBuffer(*engine, Interleaved(10, 160, click), 10);
  EXPECT_NEAR(out[kLatency * 10 + 9], 0.5 * Master(), 1e-6);
  EXPECT_EQ(out[9], 0.0f);
}

TEST_F(EngineChainTest, WithoutConvolutionEveryChannelIsOnlyDelayed) {
  EngineHolder engine(&host);
  SetupWithoutSettingsWatcher(*engine, WIDE(""), {{WIDE("TarvokEnabled"), 1},
                                             {WIDE("Tarvok3dEnabled"), 0},
                                             {WIDE("TarvokAutoVolumeEnabled"), 0}});
  constexpr UINT32 kChannels = 9;
  ASSERT_EQ(LockStream(*engine, host, kChannels, 512), S_OK);
  WriteSettings({{WIDE("TarvokEnabled"), 0}});
  ApplySettingsKey(*engine);
  Settle(*engine, kChannels);
  ASSERT_FALSE(engine->Slot(engine->CurrentSlotIndex())->convolutionActive);
  const std::vector<float> out = RunBuffer(*engine, Interleaved(kChannels, 100, [](UINT32 f, UINT32 c) {
                                       return f == 0 ? 0.1f * static_cast<float>(c + 1) : 0.0f;
                                     }),
                                     kChannels);
  for (UINT32 f = 0; f < 100; ++f) {
    for (UINT32 c = 0; c < kChannels; ++c) {
      const double a = 0.1f * static_cast<float>(c + 1);
      // Enabled 0 still applies the preset's master gain; the channel gains are not applied.
      EXPECT_NEAR(out[f * kChannels + c], f == kLatency ? a * Master() : 0.0, 1e-6)
          << "frame " << f << " channel " << c;
    }
  }
}

TEST_F(EngineChainTest, ZeroFramesChangeNothing) {
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  float in[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  float out[4] = {7.0f, 7.0f, 7.0f, 7.0f};
  engine->Process(out, in, 2, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(in[i], 0.5f);
    EXPECT_EQ(out[i], 7.0f);
  }
  // No state moved: an impulse still comes out exactly one latency later.
  std::vector<float> response =
      RunBuffer(*engine, Interleaved(2, 128, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 2);
  EXPECT_NEAR(response[2 * kLatency], Left(), 1e-5);

  // Nor does a fade advance.
  ReportBypassRequest(*engine, true);
  const int current = engine->CurrentSlotIndex();
  ASSERT_EQ(engine->FadeCounter(current), 1.0f);
  engine->Process(out, in, 2, 0);
  EXPECT_EQ(engine->FadeCounter(current), 1.0f);
}

TEST_F(EngineChainTest, OneChannelStreamSkipsTheStereoStages) {
  WriteSettings({{WIDE("Tarvok3dEnabled"), 1}, {WIDE("TarvokAutoVolumeEnabled"), 1}});
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  const PresetSlot* slot = engine->Slot(engine->CurrentSlotIndex());
  ASSERT_TRUE(slot->threeDActive);
  ASSERT_TRUE(slot->autoVolumeActive);

  // Exactly one sample per frame: a stage that read a second channel would leave the buffer.
  const std::vector<float> out =
      RunBuffer(*engine, Interleaved(1, 128, [](UINT32 f, UINT32) { return f == 0 ? 0.5f : 0.0f; }), 1);
  // The filter went through the synthesis with a flat curve, which keeps a unit-like impulse.
  for (UINT32 f = 0; f < 128; ++f) {
    EXPECT_NEAR(out[f], f == kLatency ? 0.5 * Left() : 0.0, 1e-4) << "frame " << f;
  }

  // The same settings on a stereo stream do run the stages, which change channel 0.
  EngineHolder stereo(&host);
  ASSERT_EQ(stereo->Setup(WIDE("")), S_OK);
  const std::vector<float> stereoOut =
      RunBuffer(*stereo, Interleaved(2, 128, [](UINT32 f, UINT32 c) { return f == 0 && c == 0 ? 0.5f : 0.0f; }), 2);
  EXPECT_GT(std::fabs(stereoOut[2 * kLatency] - 0.5 * Left()), 1e-3);
}

}  // namespace

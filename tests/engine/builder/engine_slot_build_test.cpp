// What a slot build loads: the filter for the stream rate (or the 96000 one spread at 192000),
// the synthesised filter with the 3D switch on, the measured one when the synthesis fails, a
// bypass slot for an invalid preset, and the rebuild on a new stream rate.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <vector>

#include "apo/dsp/target_curve.h"
#include "apo/engine/builder/build_request.h"
#include "apo/engine/builder/slot_builder.h"
#include "apo/engine/chain/engine_config.h"
#include "apo/engine/chain/processing_chain.h"
#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

class EngineSlotBuildTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::registry::Reset(); }

  // Sets the engine up with 3D on or off and automatic volume off, then runs an impulse
  // through a one-channel stream (which the 3D stage leaves alone) and returns channel 0.
  std::vector<float> MonoImpulseResponse(bool threeD, DWORD soundTarget = 0xFFFFFFFF) {
    WriteSettings({{WIDE("Tarvok3dEnabled"), threeD ? 1u : 0u},
                   {WIDE("TarvokAutoVolumeEnabled"), 0},
                   {WIDE("3DSoundTarget"), soundTarget}});
    EngineHolder engine(&host);
    EXPECT_EQ(engine->Setup(WIDE("")), S_OK);
    return RunBuffer(*engine, Interleaved(1, 1280, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }),
               1);
  }

  // Expects the response to be the given taps one latency late, zero elsewhere.
  static void ExpectTaps(const std::vector<float>& out, const std::vector<std::pair<int, double>>& taps,
                         double tolerance) {
    std::vector<double> expected(out.size(), 0.0);
    for (const auto& [index, value] : taps) expected[kLatency + index] = value;
    for (size_t f = 0; f < out.size(); ++f) {
      ASSERT_NEAR(out[f], expected[f], tolerance) << "frame " << f;
    }
  }

  // Both channels pass tap 0 at 0.5 for 48000 and at 0.25 for 44100; linear settings.
  void UseTwoRatePreset() {
    host.preset = MakePreset({{48000, Taps({{0, 0.5}})}, {44100, Taps({{0, 0.25}})}},
                             {{48000, Taps({{0, 0.5}})}, {44100, Taps({{0, 0.25}})}});
    WriteLinearSettings();
  }

  FakeHost host;
};

// The level in dB of `taps` (every `step`-th value from `first` on, `count` of them) at
// `cycles` cycles per tap, by a direct transform.
double LevelDb(const std::vector<float>& taps, size_t first, size_t step, size_t count, double cycles) {
  std::complex<double> sum = 0.0;
  for (size_t n = 0; n < count; ++n) {
    sum += static_cast<double>(taps[first + n * step]) * std::polar(1.0, -2.0 * std::numbers::pi * cycles * n);
  }
  return 20.0 * std::log10(std::abs(sum));
}

TEST_F(EngineSlotBuildTest, Rate192000UsesThe96000FilterSpreadToEvenTaps) {
  host.rate = 192000;
  const std::vector<ChannelFilter> filters = {{192000, Taps({{5, 0.9}})},
                                              {96000, Taps({{0, 0.5}, {1, 0.25}, {511, 0.125}, {512, 0.75}})}};
  host.preset = MakePreset(filters, filters);
  // The measured filter: taps 0 to 511 go to 0, 2, ..., 1022; tap 512 is dropped.
  ExpectTaps(MonoImpulseResponse(false), {{0, 0.5}, {2, 0.25}, {1022, 0.125}}, 1e-6);

  // The synthesised filter is spread the same way. A minimum-phase pair comes back unchanged.
  host.preset = MakePreset({{192000, Taps({{5, 0.9}})}, {96000, Taps({{0, 0.5}, {1, 0.25}})}},
                           {{96000, Taps({{0, 0.5}})}});
  ExpectTaps(MonoImpulseResponse(true), {{0, 0.5}, {2, 0.25}}, 1e-4);
}

TEST_F(EngineSlotBuildTest, ThreeDWithAnInvalidTargetStillSynthesisesWithAFlatCurve) {
  // A pure delay is not minimum phase: the synthesis turns it into an impulse at tap 0.
  host.preset = MakePreset({{48000, Taps({{100, 0.5}})}}, {{48000, Taps({{100, 0.5}})}});
  ExpectTaps(MonoImpulseResponse(false), {{100, 0.5}}, 1e-6);
  for (DWORD target : {5u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(target);
    ExpectTaps(MonoImpulseResponse(true, target), {{0, 0.5}}, 1e-4);
  }
}

TEST_F(EngineSlotBuildTest, FailedSynthesisLoadsTheMeasuredFilterUnchanged) {
  // A zero at the Nyquist frequency has no logarithm: the synthesis fails on this filter.
  const std::vector<int32_t> taps = Taps({{0, 0.5}, {1, 0.5}});
  host.preset = MakePreset({{48000, taps}, {96000, taps}}, {{48000, taps}});
  ExpectTaps(MonoImpulseResponse(true), {{0, 0.5}, {1, 0.5}}, 1e-6);
  host.rate = 192000;
  ExpectTaps(MonoImpulseResponse(true), {{0, 0.5}, {2, 0.5}}, 1e-6);
}

TEST_F(EngineSlotBuildTest, ChannelsWithoutAUsableFilterPassThroughWithTheirGain) {
  // No filter for 44100, and a 1000-tap filter for 48000: both channels run unfiltered.
  PresetDescription description;
  for (uint8_t c = 0; c < 2; ++c) {
    ChannelDescription channel;
    channel.channel = c;
    channel.gainCode = ChannelGainCodeFromDb(-6.0);
    channel.filters.push_back(MakeFilter(c == 0 ? 44100 : 48000, std::vector<int32_t>(c == 0 ? 1024 : 1000, 1000)));
    description.channels.push_back(channel);
  }
  const std::vector<BYTE> bytes = WritePreset(description);
  ASSERT_TRUE(host.preset.ParsePreset(bytes.data(), bytes.size()));
  WriteLinearSettings();
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  const std::vector<float> out =
      RunBuffer(*engine, Interleaved(2, 128, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 2);
  for (UINT32 f = 0; f < 128; ++f) {
    for (UINT32 c = 0; c < 2; ++c) {
      EXPECT_NEAR(out[2 * f + c], f == kLatency ? Db(-6.0) : 0.0, 1e-5) << "frame " << f;
    }
  }
}

TEST_F(EngineSlotBuildTest, InvalidPresetBuildsABypassSlotAndKeepsTheMasterGain) {
  host.preset = MakePreset({{48000, Taps({{0, 0.5}})}}, {{48000, Taps({{0, 0.5}})}}, 3.0, 3.0, -6.0);
  WriteLinearSettings();
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  ASSERT_NEAR(engine->MasterGain(), Db(-6.0), 1e-9);

  const BYTE garbage[] = {'n', 'o', 'p', 'e'};
  EXPECT_FALSE(host.preset.ParsePreset(garbage, sizeof(garbage)));
  ASSERT_TRUE(host.preset.invalid);
  engine->OnSoundTargetChanged();  // always rebuilds
  const PresetSlot* slot = engine->Slot(engine->CurrentSlotIndex());
  EXPECT_FALSE(slot->convolutionActive);
  EXPECT_EQ(slot->channelGains[0], 1.0);
  EXPECT_EQ(slot->channelGains[1], 1.0);
  EXPECT_NEAR(engine->MasterGain(), Db(-6.0), 1e-9);

  Settle(*engine, 2);
  const std::vector<float> out =
      RunBuffer(*engine, Interleaved(2, 128, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 2);
  for (UINT32 f = 0; f < 128; ++f) {
    EXPECT_NEAR(out[2 * f], f == kLatency ? static_cast<float>(Db(-6.0)) : 0.0, 1e-6) << "frame " << f;
  }
}

TEST_F(EngineSlotBuildTest, StreamLockRebuildsOnlyForANewRateAndDoesNotFadeTheFirstOne) {
  UseTwoRatePreset();
  host.rate = 0;
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  EXPECT_EQ(engine->BuiltSampleRate(), 0u);
  const int unformatted = engine->CurrentSlotIndex();

  host.rate = 48000;
  LockStream(*engine, host, 2, 480);
  const int first = engine->CurrentSlotIndex();
  EXPECT_NE(first, unformatted);
  EXPECT_EQ(engine->BuiltSampleRate(), 48000u);
  EXPECT_EQ(engine->FadeCounter(0), PresetSlot::kFadeEnd);
  EXPECT_EQ(engine->FadeCounter(1), PresetSlot::kFadeEnd);
  // Not mixed with the pass-through slot built without a rate.
  const std::vector<float> out =
      RunBuffer(*engine, Interleaved(2, 128, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 2);
  EXPECT_NEAR(out[2 * kLatency], 0.5, 1e-6);

  LockStream(*engine, host, 2, 480);
  EXPECT_EQ(engine->CurrentSlotIndex(), first);
  EXPECT_EQ(engine->FadeCounter(first), PresetSlot::kFadeEnd);

  host.rate = 44100;
  LockStream(*engine, host, 2, 441);
  EXPECT_NE(engine->CurrentSlotIndex(), first);
  EXPECT_EQ(engine->BuiltSampleRate(), 44100u);
  EXPECT_EQ(engine->FadeCounter(engine->CurrentSlotIndex()), 1.0f);
}

// While a stream is locked every build uses the locked rate, whatever the host reports
// meanwhile; after the unlock the reported rate counts again.
TEST_F(EngineSlotBuildTest, TheLockedRateHoldsForEveryBuildUntilTheUnlock) {
  UseTwoRatePreset();
  host.rate = 44100;
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  ASSERT_EQ(engine->BuiltSampleRate(), 44100u);

  ASSERT_EQ(engine->OnStreamLocked(StreamFormat{48000, 2, 480}), S_OK);
  EXPECT_EQ(engine->BuiltSampleRate(), 48000u);
  engine->OnSoundTargetChanged();  // a rebuild while the host still reports 44100
  EXPECT_EQ(engine->BuiltSampleRate(), 48000u);
  Settle(*engine, 2);
  std::vector<float> out =
      RunBuffer(*engine, Interleaved(2, 128, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 2);
  EXPECT_NEAR(out[2 * kLatency], 0.5, 1e-6);

  engine->OnStreamUnlocked();
  engine->OnSoundTargetChanged();
  EXPECT_EQ(engine->BuiltSampleRate(), 44100u);
  Settle(*engine, 2);
  out = RunBuffer(*engine, Interleaved(2, 128, [](UINT32 f, UINT32) { return f == 0 ? 1.0f : 0.0f; }), 2);
  EXPECT_NEAR(out[2 * kLatency], 0.25, 1e-6);
}

// A probe that keeps the request of every build.
class RecordingProbe final : public BuildProbe {
 public:
  void BeforeFilters(const BuildRequest& request) override { requests.push_back(request); }
  std::vector<BuildRequest> requests;  // under the build lock, read once no build runs
};

// Each build is made from its request alone: the effect's preset, and the format the stages are
// prepared for, which is the locked stream's while one is locked (a rate reported meanwhile
// waits for the unlock) and otherwise the reported rate with no buffer size or width.
TEST_F(EngineSlotBuildTest, TheRequestCarriesThePresetAndTheFormat) {
  UseTwoRatePreset();
  host.rate = 44100;
  RecordingProbe probe;  // outlives the engine
  EngineHolder engine(&host);
  engine->SetBuildProbe(&probe);
  // Nothing but this test builds once the settings watcher has ended.
  SetupWithoutSettingsWatcher(*engine, WIDE(""), {{WIDE("TarvokEnabled"), 1}});
  ASSERT_FALSE(probe.requests.empty());
  EXPECT_EQ(probe.requests.back().stages.preset, &host.preset);
  EXPECT_EQ(probe.requests.back().format.sampleRate, 44100u);
  EXPECT_EQ(probe.requests.back().stages.sampleRate, 44100u);
  probe.requests.clear();

  ASSERT_EQ(engine->OnStreamLocked(StreamFormat{48000, 6, 480}), S_OK);
  engine->OnOutputRateReported(96000);
  engine->OnSoundTargetChanged();
  engine->OnStreamUnlocked();
  engine->OnSoundTargetChanged();

  struct Expected {
    UINT32 rate, maxFrames, channels;
  };
  const std::vector<Expected> expected = {{48000, 480, 6}, {48000, 480, 6}, {96000, 0, 0}};
  ASSERT_EQ(probe.requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const BuildRequest& request = probe.requests[i];
    EXPECT_EQ(request.stages.preset, &host.preset) << "build " << i;
    EXPECT_EQ(request.stages.sampleRate, expected[i].rate) << "build " << i;
    EXPECT_EQ(request.format.sampleRate, expected[i].rate) << "build " << i;
    EXPECT_EQ(request.format.maxFrames, expected[i].maxFrames) << "build " << i;
    EXPECT_EQ(request.format.channels, expected[i].channels) << "build " << i;
  }
}

// A probe that ends the next build early, once its stages are prepared, as running out of
// memory would.
class ThrowingProbe final : public BuildProbe {
 public:
  void BeforeFilters(const BuildRequest&) override {
    if (throwNext.exchange(false)) throw std::bad_alloc();
  }
  std::atomic<bool> throwNext{false};  // the next build throws
};

// A build that an exception cuts short still publishes its slot (prepared stages, the filters
// it had), and the engine keeps a record of it that the next good build does not erase.
TEST_F(EngineSlotBuildTest, ABuildCutShortIsPublishedAndRecorded) {
  host.preset = MakePreset({{48000, Taps({{0, 0.5}})}}, {{48000, Taps({{0, 0.5}})}});
  WriteLinearSettings();
  ThrowingProbe throwing;  // outlives the engine, whose watchers may build until it goes
  EngineHolder engine(&host);
  engine->SetBuildProbe(&throwing);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  EXPECT_EQ(engine->FailedBuilds(), 0u);
  EXPECT_EQ(engine->LastBuildError(), "");

  const int before = engine->CurrentSlotIndex();
  throwing.throwNext = true;
  engine->OnSoundTargetChanged();
  EXPECT_NE(engine->CurrentSlotIndex(), before);
  EXPECT_EQ(engine->FailedBuilds(), 1u);
  EXPECT_EQ(engine->LastBuildError(), std::bad_alloc().what());

  engine->OnSoundTargetChanged();
  EXPECT_EQ(engine->CurrentSlotIndex(), before);
  EXPECT_EQ(engine->FailedBuilds(), 1u);
  EXPECT_EQ(engine->LastBuildError(), std::bad_alloc().what());
}

// A build request that does not change.
class FixedRequest : public BuildRequestSource {
 public:
  explicit FixedRequest(const BuildRequest& request) : request(request) {}
  BuildRequest CurrentRequest() const override { return request; }

 private:
  BuildRequest request;  // what every build gets
};

// A convolver that is not ready refuses every load, whichever taps the channel gets: the builder
// counts the channel and names the refused call, and a later build that loads well keeps the
// record.
TEST_F(EngineSlotBuildTest, ALoadTheConvolverRefusesIsRecorded) {
  const std::vector<int32_t> plain = Taps({{0, 0.5}});
  const std::vector<int32_t> nyquistZero = Taps({{0, 0.5}, {1, 0.5}});  // the synthesis fails on it
  struct Case {
    const char* name;
    std::vector<int32_t> taps;
    UINT32 rate;
    bool withTargetCurve;
    const char* expected;
    bool bypassed = false;
  };
  for (const Case& c : {Case{"measured", plain, 48000, false, "channel 0: LoadFixedPoint: wrong state"},
                        Case{"bypassed", plain, 48000, false, "channel 0: LoadIdentity: wrong state", true},
                        Case{"synthesised", plain, 48000, true, "channel 0: LoadDouble: wrong state"},
                        Case{"synthesis failed", nyquistZero, 48000, true, "channel 0: LoadFixedPoint: wrong state"},
                        Case{"no filter for the rate", plain, 44100, false, "channel 0: LoadIdentity: wrong state"}}) {
    SCOPED_TRACE(c.name);
    host.preset = MakePreset({{48000, c.taps}}, {{48000, c.taps}});
    EngineConfig config;
    ProcessingChain chain(config);
    ASSERT_EQ(chain.CreateSlots(), S_OK);
    SlotBuilder builder(config, chain);
    ASSERT_EQ(builder.Create(), S_OK);
    BuildRequest request;
    request.stages.sampleRate = c.rate;
    request.stages.threeDEnabled = c.withTargetCurve;
    request.stages.enabled = !c.bypassed;
    request.stages.preset = &host.preset;
    request.format.sampleRate = c.rate;
    const FixedRequest source(request);

    const int32_t next = ProcessingChain::OtherIndex(chain.CurrentIndex());
    chain.Slot(next)->convolvers[0].Release();
    builder.Apply(source);
    EXPECT_EQ(chain.CurrentIndex(), next);  // published all the same
    EXPECT_EQ(builder.FailedLoads(), 1u);   // channel 1 loaded
    EXPECT_EQ(builder.LastLoadError(), c.expected);
    EXPECT_EQ(builder.FailedBuilds(), 0u);

    builder.Apply(source);  // the other slot, whose convolvers are ready
    EXPECT_EQ(builder.FailedLoads(), 1u);
    EXPECT_EQ(builder.LastLoadError(), c.expected);
    builder.Apply(source);
    EXPECT_EQ(builder.FailedLoads(), 2u);
  }
}

// With the 3D switch on, a slot's filter is the measured one shaped by the target curve: a flat
// measured filter at half level comes back with the curve's level, which the design states for
// targets 0 and 4 at 999.02 Hz (point 341 of the 48000 grid). (Near the Nyquist frequency the
// 1024-tap truncation of the synthesis takes the response away from the curve.)
TEST_F(EngineSlotBuildTest, ThreeDShapesTheLoadedFilterByTheTargetCurve) {
  host.preset = MakePreset({{48000, Taps({{0, 0.5}})}}, {{48000, Taps({{0, 0.5}})}});
  struct Case {
    DWORD target;
    double atPoint341Db;
  };
  const double half = 20.0 * std::log10(0.5);
  for (const Case& c : {Case{0, 0.8405}, Case{4, 3.0950}}) {
    SCOPED_TRACE(c.target);
    const std::vector<float> out = MonoImpulseResponse(true, c.target);
    EXPECT_NEAR(LevelDb(out, kLatency, 1, kTaps, 341.0 / 16384.0) - half, c.atPoint341Db, 0.05);
  }
  // Without the switch the measured filter is loaded as it is: flat.
  const std::vector<float> plain = MonoImpulseResponse(false, 4);
  EXPECT_NEAR(LevelDb(plain, kLatency, 1, kTaps, 341.0 / 16384.0) - half, 0.0, 1e-4);
}

// At 192000 the filter is designed from the 96000 one, but the curve it is shaped by is taken on
// the 192000 grid: design bin k gets the curve at k * 192000 / 16384 Hz.
TEST_F(EngineSlotBuildTest, At192000TheCurveComesFromTheStreamRatesGrid) {
  host.rate = 192000;
  host.preset = MakePreset({{96000, Taps({{0, 0.5}})}}, {{96000, Taps({{0, 0.5}})}});
  std::vector<double> response(kCurvePointCount), grid(kCurvePointCount), scratch(kCurvePointCount);
  TargetCurve streamGrid{response.data(), grid.data(), scratch.data(), 0, -1};
  BuildTargetCurve(streamGrid, 0, 192000);
  const std::vector<double> onStreamGrid = response;
  TargetCurve designGrid{response.data(), grid.data(), scratch.data(), 0, -1};
  BuildTargetCurve(designGrid, 0, 96000);
  const std::vector<double> onDesignGrid = response;

  // The synthesised taps sit on the even taps of the stream's filter.
  const std::vector<float> out = MonoImpulseResponse(true, 0);
  const double half = 20.0 * std::log10(0.5);
  for (const int32_t k : {341, 1400, 2000}) {
    SCOPED_TRACE(k);
    ASSERT_GT(std::fabs(onStreamGrid[k] - onDesignGrid[k]), 0.5) << "the two grids must tell apart here";
    EXPECT_NEAR(LevelDb(out, kLatency, 2, kTaps / 2, k / 16384.0) - half, onStreamGrid[k], 0.1);
  }
}

}  // namespace

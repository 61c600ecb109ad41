// Eight effects on eight emulated endpoints in one process, each on its own audio thread,
// processing without pause while other threads rewrite the settings, the endpoints' values and
// the stored preset (which takes effect when an effect is created again, so the audio threads
// re-create theirs on request) at random intervals. A watchdog fails the run when any audio thread
// stops making progress. Every buffer must come back whole, finite and in range; once the changes
// stop, each effect must settle to exactly the output of a fresh effect with the final
// configuration.
//
// The final configuration has 3D sound and automatic volume off: those stages carry state of
// their own (detectors, crossfeed filters), so only without them do two effects with different
// pasts agree sample for sample once the convolvers' history has been refilled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "integration_harness.h"
#include "platform/testing.h"

namespace {

using namespace integration;
namespace pt = platform::testing;
using Clock = std::chrono::steady_clock;

constexpr int kEffects = 8;
constexpr DWORD kRate = 48000;
// A multiple of every convolver partition, so that a long-running effect and a fresh one see
// their blocks at the same phase.
constexpr UINT32 kFrames = 1024;
// Input stays within 0.5; no stage of the tested configurations may lift it past this.
constexpr float kLimit = 4.0f;

WORD ChannelsOf(int effect) { return effect == 6 ? 6 : effect == 7 ? 1 : 2; }
bool InPlace(int effect) { return effect % 2 == 0; }

const Settings kFinalSettings{1, 0, 0, 0xFFFFFFFFu, 0};

struct AudioThreadState {
  std::atomic<long> buffers{0};            // buffers processed and checked
  std::atomic<long> recreations{0};        // effects created again for a new preset
  std::atomic<bool> recreateRequested{false};
  std::atomic<long> badBuffers{0};         // short, non-finite or out-of-range buffers
  std::string firstProblem;                // what the first bad buffer was (audio thread only)
  std::unique_ptr<EffectStream> effect;    // owned by the audio thread while it runs
};

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine(kEffects); }
};

TEST_F(StressTest, EightEffectsUnderConcurrentChangesSettleToAFreshEffect) {
  const double seconds = EnvironmentSeconds("TARVOK_STRESS_SECONDS", 3.0);
  const long threadsBefore = pt::LiveThreads();
  const long blocksBefore = pt::LiveRealtimeBlocks();
  WriteSettings({});
  WriteDefaultPreset(MakePreset(1.0, 0, 0.0, 0.0));

  std::vector<std::unique_ptr<EndpointStores>> stores;
  AudioThreadState state[kEffects];
  for (int e = 0; e < kEffects; ++e) {
    stores.push_back(std::make_unique<EndpointStores>(e));
    state[e].effect = std::make_unique<EffectStream>();
    ASSERT_EQ(state[e].effect->Start(*stores[e], ChannelsOf(e), kRate, kFrames, InPlace(e)), S_OK);
  }

  std::atomic<bool> audioRunning{true};
  std::atomic<bool> writersRunning{true};
  std::vector<std::thread> audio;
  for (int e = 0; e < kEffects; ++e) {
    audio.emplace_back([&, e] {
      AudioThreadState& s = state[e];
      const WORD channels = ChannelsOf(e);
      SignalSource source(100u + static_cast<std::uint32_t>(e));
      std::vector<float> input(std::size_t{kFrames} * channels);
      std::vector<float> output(input.size());
      while (audioRunning.load(std::memory_order_relaxed)) {
        if (s.recreateRequested.exchange(false)) {
          s.effect->Release();
          const HRESULT hr = s.effect->Start(*stores[e], channels, kRate, kFrames, InPlace(e));
          if (FAILED(hr)) {
            if (s.badBuffers++ == 0) s.firstProblem = "re-creation failed";
            return;
          }
          s.recreations++;
        }
        source.Fill(input.data(), input.size());
        const UINT32 valid = s.effect->Process(input.data(), output.data(), kFrames);
        bool good = valid == kFrames;
        for (float sample : output) good = good && std::isfinite(sample) && std::fabs(sample) <= kLimit;
        if (!good && s.badBuffers++ == 0) {
          s.firstProblem = "buffer " + std::to_string(s.buffers.load()) + ": valid " + std::to_string(valid);
        }
        s.buffers++;
      }
    });
  }

  // The watchdog: every audio thread must finish a buffer within any ten-second window.
  std::atomic<bool> watching{true};
  std::thread watchdog([&] {
    long last[kEffects] = {};
    Clock::time_point progress[kEffects];
    for (auto& p : progress) p = Clock::now();
    while (watching.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (int e = 0; e < kEffects; ++e) {
        const long now = state[e].buffers.load();
        if (now != last[e]) {
          last[e] = now;
          progress[e] = Clock::now();
        } else if (Clock::now() - progress[e] > std::chrono::seconds(10)) {
          std::fprintf(stderr, "stress: audio thread %d made no progress for 10 s (deadlock?)\n", e);
          std::abort();
        }
      }
    }
  });

  std::atomic<long> settingsChanges{0}, endpointChanges{0}, presetChanges{0};
  std::mutex presetLock;  // serialises the preset writer's final write with its loop
  std::vector<std::thread> writers;
  writers.emplace_back([&] {
    std::mt19937 random(1);
    while (writersRunning.load()) {
      Settings settings;
      settings.enabled = random() % 5 != 0;
      settings.threeD = static_cast<DWORD>(random() % 2);
      settings.autoVolume = static_cast<DWORD>(random() % 2);
      settings.soundTarget = static_cast<DWORD>(static_cast<int>(random() % 7) - 1);
      settings.disableSpeakerModeMonitoring = random() % 4 == 0;
      // Sometimes one value alone, sometimes the whole key.
      if (random() % 3 == 0) {
        WriteSetting(kThreeDSetting, settings.threeD);
      } else {
        WriteSettings(settings);
      }
      settingsChanges++;
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 120));
    }
  });
  writers.emplace_back([&] {
    std::mt19937 random(2);
    while (writersRunning.load()) {
      const int e = static_cast<int>(random() % kEffects);
      const WideString fx = EndpointKey(e, WIDE("FxProperties"));
      if (random() % 2 == 0) {
        WriteDword(fx, kSpeakerModeValue.Wide(), random() % 4 == 0 ? 0 : 1);
      } else {
        WriteDword(fx, kBypassRequestValue.Wide(), random() % 3 == 0 ? 1 : 0);
      }
      endpointChanges++;
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 40));
    }
  });
  writers.emplace_back([&] {
    std::mt19937 random(3);
    while (writersRunning.load()) {
      {
        std::lock_guard<std::mutex> hold(presetLock);
        const double level = 0.25 + 0.75 * (random() % 100) / 100.0;
        WriteDefaultPreset(MakePreset(level, static_cast<int>(random() % 16), -6.0 * (random() % 10) / 10.0,
                                      -6.0 * (random() % 10) / 10.0));
        presetChanges++;
        for (int e = 0; e < kEffects; ++e) {
          if (random() % 3 == 0) state[e].recreateRequested.store(true);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 500));
    }
  });

  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  writersRunning.store(false);
  for (std::thread& writer : writers) writer.join();

  // The final configuration; every effect is created again for the final preset, then the
  // settings and endpoint values are written once more and given time to be applied while the
  // audio keeps flowing (a quiet period, the build, a fade).
  const std::vector<BYTE> finalPreset = MakePreset(0.75, 5, -2.0, -1.0);
  WriteDefaultPreset(finalPreset);
  long recreationsBefore[kEffects];
  for (int e = 0; e < kEffects; ++e) {
    recreationsBefore[e] = state[e].recreations.load();
    state[e].recreateRequested.store(true);
  }
  for (int e = 0; e < kEffects; ++e) {
    while (state[e].recreations.load() == recreationsBefore[e] && state[e].badBuffers.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Values that differ from the final ones first, so that the running effects really switch.
  WriteSettings({1, 1, 1, 3, 0});
  for (int e = 0; e < kEffects; ++e) WriteDword(EndpointKey(e, WIDE("FxProperties")), kBypassRequestValue.Wide(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  WriteSettings(kFinalSettings);
  for (int e = 0; e < kEffects; ++e) {
    WriteDword(EndpointKey(e, WIDE("FxProperties")), kSpeakerModeValue.Wide(), 1);
    WriteDword(EndpointKey(e, WIDE("FxProperties")), kBypassRequestValue.Wide(), 0);
  }
  long settled[kEffects];
  for (int e = 0; e < kEffects; ++e) settled[e] = state[e].buffers.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (int e = 0; e < kEffects; ++e) {
    // At least two fades' worth of audio after the last change was applied.
    while (state[e].buffers.load() - settled[e] < 32 && state[e].badBuffers.load() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  audioRunning.store(false);
  for (std::thread& thread : audio) thread.join();
  watching.store(false);
  watchdog.join();

  long totalBuffers = 0, totalRecreations = 0;
  for (int e = 0; e < kEffects; ++e) {
    SCOPED_TRACE("effect " + std::to_string(e));
    EXPECT_EQ(state[e].badBuffers.load(), 0) << state[e].firstProblem;
    EXPECT_GT(state[e].buffers.load(), 32);
    totalBuffers += state[e].buffers.load();
    totalRecreations += state[e].recreations.load();
  }

  // The settled comparison: a fresh effect on the same endpoint and the long-running one get the
  // same signal from a common point; once the convolvers' history holds only that signal, the
  // two outputs are identical.
  constexpr int kCommonBuffers = 12;
  constexpr int kCompareFrom = 4;  // buffers; 4096 frames refill 1024 taps and the 64-frame delays
  long comparedSamples = 0;
  for (int e = 0; e < kEffects; ++e) {
    SCOPED_TRACE("effect " + std::to_string(e));
    const WORD channels = ChannelsOf(e);
    EffectStream fresh;
    ASSERT_EQ(fresh.Start(*stores[e], channels, kRate, kFrames, InPlace(e)), S_OK);
    SignalSource source(9000u + static_cast<std::uint32_t>(e));
    std::vector<float> input(std::size_t{kFrames} * channels);
    std::vector<float> oldOutput(input.size()), freshOutput(input.size());
    long mismatches = 0;
    for (int b = 0; b < kCommonBuffers; ++b) {
      source.Fill(input.data(), input.size());
      ASSERT_EQ(state[e].effect->Process(input.data(), oldOutput.data(), kFrames), kFrames);
      ASSERT_EQ(fresh.Process(input.data(), freshOutput.data(), kFrames), kFrames);
      if (b < kCompareFrom) continue;
      for (std::size_t i = 0; i < input.size(); ++i) {
        if (oldOutput[i] != freshOutput[i] && ++mismatches <= 3) {
          ADD_FAILURE() << "buffer " << b << " sample " << i << ": " << oldOutput[i] << " after the run, "
                        << freshOutput[i] << " fresh";
        }
        ++comparedSamples;
      }
    }
    EXPECT_EQ(mismatches, 0);
    // And the final configuration really is in force: the preset's 0.75 tap at frame 5, -2 dB
    // channel gain and -1 dB master gain on channels 0 and 1, 64 frames late.
    const double expectedGain = 0.75 * std::pow(10.0, -3.0 / 20.0);
    const std::size_t shift = (kLatencyFrames + 5) * channels;
    const std::size_t at = std::size_t{kFrames} * channels / 2;
    std::vector<float> check(input.size());
    source = SignalSource(77);
    source.Fill(input.data(), input.size());
    state[e].effect->Process(input.data(), check.data(), kFrames);
    EXPECT_NEAR(check[at], expectedGain * input[at - shift], 1e-4) << "channel 0";
    fresh.Release();
    state[e].effect->Release();
  }
  EXPECT_EQ(pt::LiveThreads(), threadsBefore);
  EXPECT_EQ(pt::LiveRealtimeBlocks(), blocksBefore);
  EXPECT_TRUE(ModuleCanUnload());

  std::printf("stress: %d effects for %.1f s: %ld buffers (%.1f s of audio each on average), %ld settings "
              "writes, %ld endpoint-value writes, %ld presets with %ld re-creations; %ld samples compared "
              "exactly after settling\n",
              kEffects, seconds, totalBuffers, totalBuffers * double{kFrames} / kRate / kEffects,
              settingsChanges.load(), endpointChanges.load(), presetChanges.load(), totalRecreations,
              comparedSamples);
  RecordProperty("buffers", static_cast<int>(totalBuffers));
  RecordProperty("changes", static_cast<int>(settingsChanges + endpointChanges + presetChanges));
}

}  // namespace

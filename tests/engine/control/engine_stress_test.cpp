// The audio thread processes buffers without pause while the settings key and the endpoint's
// effect properties are rewritten from other threads, and listener reports arrive from two
// more: no sample may be non-finite, every buffer must come back, and the slot switches must
// actually happen meanwhile. Run under ThreadSanitizer, this is also the race check.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

TEST(EngineStressTest, ProcessingSurvivesChangesFromEveryThread) {
  platform::registry::Reset();
  WriteSettings({{WIDE("TarvokEnabled"), 1}, {WIDE("Tarvok3dEnabled"), 1}, {WIDE("TarvokAutoVolumeEnabled"), 1}});
#if defined(_WIN32)
  // No emulated endpoint on Windows: with speaker-mode monitoring off the effect runs all the same.
  WriteSettings({{WIDE("DisableSpeakerModeMonitoring"), 1}});
#else
  AddEndpoint(1, 0);
#endif
  FakeHost host;
  host.preset = MakePreset({{48000, Taps({{0, 0.6}, {7, -0.2}, {40, 0.1}})}},
                           {{48000, Taps({{0, 0.5}, {2, 0.3}})}}, 2.0, -1.0, -2.0);
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(DeviceId()), S_OK);
  constexpr UINT32 kFrames = 480;
  LockStream(*engine, host, 2, kFrames);

  std::atomic<bool> stop{false};
  std::atomic<long> buffers{0};
  std::atomic<long> nonFinite{0};
  std::atomic<long> switches{0};
  std::thread audio([&] {
    std::minstd_rand noise(7);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    int lastIndex = engine->CurrentSlotIndex();
    for (long n = 0; !stop.load(); ++n) {
      for (float& s : in) s = sample(noise);
      const bool inPlace = (n % 3) == 0;
      if (inPlace) out = in;
      engine->Process(out.data(), inPlace ? out.data() : in.data(), 2, kFrames);
      for (float s : out) {
        if (!std::isfinite(s)) nonFinite.fetch_add(1);
      }
      const int index = engine->CurrentSlotIndex();
      if (index != lastIndex) switches.fetch_add(1);
      lastIndex = index;
      buffers.fetch_add(1);
    }
  });

  // Registry writers: bursts of rewrites, with pauses past the watchers' quiet period so that
  // their apply passes run.
  auto writer = [&](auto writeOnce, unsigned seed) {
    std::minstd_rand random(seed);
    while (!stop.load()) {
      for (int i = 0; i < 50 && !stop.load(); ++i) writeOnce(random);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  };
  std::thread settingsWriter(writer, [](std::minstd_rand& r) {
    static const WCHAR* names[] = {WIDE("TarvokEnabled"), WIDE("Tarvok3dEnabled"), WIDE("TarvokAutoVolumeEnabled"),
                                      WIDE("DisableSpeakerModeMonitoring")};
    WriteSettings({{names[r() % 4], static_cast<DWORD>(r() % 2)},
                   {WIDE("3DSoundTarget"), static_cast<DWORD>(r() % 6)}});
  }, 11u);
  std::thread endpointWriter(writer, [](std::minstd_rand& r) {
    WriteEndpointStatus(static_cast<uint32_t>(r() % 3), static_cast<uint32_t>(r() % 2));
  }, 13u);
  // Reports straight to the listeners, as the watchers' apply threads make them.
  std::thread reporterA([&] {
    for (int i = 0; !stop.load(); ++i) {
      ReportBypassRequest(*engine, i % 2 == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread reporterB([&] {
    for (int i = 0; !stop.load(); ++i) {
      if (i % 3 == 0) engine->OnSoundTargetChanged();
      else ReportSpeakerModeNotAllowed(*engine, i % 3 == 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  stop.store(true);
  for (std::thread* t : {&settingsWriter, &endpointWriter, &reporterA, &reporterB, &audio}) t->join();

  EXPECT_EQ(nonFinite.load(), 0);
  EXPECT_GT(buffers.load(), 100);
  EXPECT_GT(switches.load(), 10);
}

}  // namespace

// The cross-fade between the old and the new slot: its exact length and shape with separate
// and in-place buffers, a change that arrives during a fade while the stream is stopped, and a
// change that arrives during a fade while buffers keep coming.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "tests/engine/engine_test_support.h"

namespace {

using namespace engine_test;

constexpr UINT32 kFrames = 480;
constexpr double kFilteredLevel = 0.25;  // DC level through the preset's filter
constexpr double kBypassLevel = 1.0;     // DC level through the bypass slot's delay lines
constexpr int kFadeFrames = 8191;

// The mix at frame k of a fade from `from` (steady) to a freshly built slot that outputs `to`
// once its 64-frame latency has filled.
double Ramp(int k, double from, double to) {
  if (k >= kFadeFrames) return to;
  const double w = static_cast<float>((k + 1) / 8192.0);
  const double fresh = k < kLatency ? 0.0 : to;
  return (1.0 - w) * from + w * fresh;
}

// The preset of the fade tests: DC comes through both filters at kFilteredLevel.
void UseFilteredPreset(FakeHost& host) {
  host.preset = MakePreset({{48000, Taps({{0, kFilteredLevel}})}}, {{48000, Taps({{0, kFilteredLevel}})}});
}

// The trace of a bypass change and its undoing: the first fade ran to its end (starting at or
// after frame `earliest`) before the second one began on a buffer boundary, both with the exact
// linear shape.
void ExpectTwoWholeFades(const std::vector<float>& trace, size_t earliest, UINT32 frames) {
  size_t start = kLatency;  // past the filter's first, silent, latency
  while (start < trace.size() && std::fabs(trace[start] - kFilteredLevel) < 1e-6) ++start;
  ASSERT_GE(start, earliest);
  ASSERT_LT(start + kFadeFrames + kLatency, trace.size());
  for (int k = 0; k <= kFadeFrames; ++k) {
    ASSERT_NEAR(trace[start + k], Ramp(k, kFilteredLevel, kBypassLevel), 2e-6)
        << "frame " << k << " of the first fade";
  }
  size_t second = start + kFadeFrames;
  while (second < trace.size() && trace[second] == kBypassLevel) ++second;
  ASSERT_LT(second + kFadeFrames, trace.size());
  EXPECT_EQ(second % frames, 0u);
  for (int k = 0; k <= kFadeFrames; ++k) {
    ASSERT_NEAR(trace[second + k], Ramp(k, kBypassLevel, kFilteredLevel), 2e-6)
        << "frame " << k << " of the second fade";
  }
  // Apart from the fresh slot's latency filling, no step between frames exceeds the fade's
  // 1/8192 per frame (both levels are at most 1; a snapped fade steps by far more).
  const double step = 1.0 / 8192 + 2e-6;
  for (const size_t fade : {start, second}) {
    for (size_t k = 0; k + 1 < static_cast<size_t>(kFadeFrames); ++k) {
      if (k + 1 == static_cast<size_t>(kLatency)) continue;
      ASSERT_LE(std::fabs(trace[fade + k + 1] - trace[fade + k]), step) << "frame " << k;
    }
  }
}

class EngineFadeTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    WriteLinearSettings();
    UseFilteredPreset(host);
    engine = std::make_unique<EngineHolder>(&host);
    ASSERT_EQ((*engine)->Setup(WIDE("")), S_OK);
    LockStream(**engine, host, 2, 512);
    Process(2);  // the filter's history fills with the DC input
    ASSERT_NEAR(trace.back(), kFilteredLevel, 1e-6);
    trace.clear();
  }
  void TearDown() override { engine.reset(); }

  // Runs `buffers` buffers of DC 1.0 (in place when the parameter says so) and appends the
  // output of both channels, which must agree, to the trace.
  void Process(int buffers, UINT32 frames = kFrames) {
    for (int b = 0; b < buffers; ++b) {
      std::vector<float> in(2 * frames, 1.0f);
      std::vector<float> out =
          GetParam() ? RunInPlace(**engine, in, 2) : RunBuffer(**engine, in, 2);
      for (UINT32 f = 0; f < frames; ++f) {
        ASSERT_EQ(out[2 * f], out[2 * f + 1]);
        trace.push_back(out[2 * f]);
      }
    }
  }

  FakeHost host;
  std::unique_ptr<EngineHolder> engine;
  std::vector<float> trace;
};

TEST_P(EngineFadeTest, ChangeFadesLinearlyOverExactly8191Frames) {
  ReportBypassRequest(**engine, true);
  // 8191 = 17 x 480 + 31: the fade ends inside the eighteenth buffer.
  Process(20);
  for (int k = 0; k < static_cast<int>(trace.size()); ++k) {
    ASSERT_NEAR(trace[k], Ramp(k, kFilteredLevel, kBypassLevel), 2e-6) << "frame " << k;
  }
  // The last mixed frame still carries 1/8192 of the old slot; the next one carries none.
  EXPECT_GT(kBypassLevel - trace[kFadeFrames - 1], 0.5 * (kBypassLevel - kFilteredLevel) / 8192);
  EXPECT_EQ(trace[kFadeFrames], kBypassLevel);
  EXPECT_EQ((*engine)->FadeCounter((*engine)->CurrentSlotIndex()), PresetSlot::kFadeEnd);
}

TEST_P(EngineFadeTest, ChangeDuringAStoppedFadeCutsItShort) {
  ReportBypassRequest(**engine, true);
  Process(2, 500);
  const float beforeChange = trace.back();
  ASSERT_NEAR(beforeChange, Ramp(999, kFilteredLevel, kBypassLevel), 2e-6);
  trace.clear();

  // No buffer arrives while the second change is applied: the slot that was fading out is
  // rebuilt at once, and becomes current fading in from counter 1 against the bypass slot.
  ReportBypassRequest(**engine, false);
  EXPECT_EQ((*engine)->FadeCounter((*engine)->CurrentSlotIndex()), 1.0f);
  Process(20);
  for (int k = 0; k < static_cast<int>(trace.size()); ++k) {
    ASSERT_NEAR(trace[k], Ramp(k, kBypassLevel, kFilteredLevel), 2e-6) << "frame " << k;
  }
  EXPECT_GT(trace.front() - beforeChange, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Buffers, EngineFadeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("InPlace") : std::string("Separate");
                         });

struct FlowCase {
  const char* name;
  UINT32 frames;                  // per buffer, also the locked maximum
  std::chrono::milliseconds gap;  // pause after each buffer
};

class EngineFadeFlowTest : public ::testing::TestWithParam<FlowCase> {};

// The stream's own time: the buffers played so far times their period. A wait judged on it sees
// the stream stop only when buffers stop, however long the machine keeps a thread from running.
class BufferClock final : public FadeWaitClock {
 public:
  BufferClock(const std::atomic<long>& buffers, UINT32 frames) : buffers(buffers), frames(frames) {}
  std::chrono::microseconds Now() override {
    return std::chrono::microseconds(buffers.load() * static_cast<long>(frames) * 1000000 / 48000);
  }
  void Pause() override { std::this_thread::yield(); }

 private:
  const std::atomic<long>& buffers;  // played by the audio thread
  UINT32 frames;                     // per buffer
};

// While buffers keep coming from another thread, a second change waits for the running fade.
// Buffers of 3072 frames at 48000 come 64 ms apart, longer than a fixed 50 ms idle time; the
// stream still counts as running, since it is judged from the locked buffer period. The audio
// thread plays only as far ahead as the test allows, so the trace stays short whatever the
// machine's load.
TEST_P(EngineFadeFlowTest, ChangeDuringARunningFadeWaitsForItWhileAudioFlows) {
  const UINT32 frames = GetParam().frames;
  const auto gap = GetParam().gap;
  platform::registry::Reset();
  WriteLinearSettings();
  FakeHost host;
  UseFilteredPreset(host);
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  ASSERT_EQ(LockStream(*engine, host, 2, frames), S_OK);

  // Two whole fades and their latency, plus a few buffers of margin on each side.
  const long fadeBuffers = static_cast<long>((kFadeFrames + kLatency + frames - 1) / frames);
  const long before = 4;
  const long after = 2 * fadeBuffers + 4;
  std::vector<float> trace;
  std::atomic<long> buffers{0};
  std::atomic<long> allowed{before};  // the audio thread plays up to this many buffers
  std::atomic<bool> stop{false};
  BufferClock clock(buffers, frames);
  engine->SetFadeWaitClock(&clock);
  std::thread audio([&] {
    std::vector<float> in(2 * frames), out(2 * frames);
    while (!stop.load()) {
      if (buffers.load() >= allowed.load()) {
        std::this_thread::yield();
        continue;
      }
      std::fill(in.begin(), in.end(), 1.0f);
      engine->Process(out.data(), in.data(), 2, frames);
      for (UINT32 f = 0; f < frames; ++f) trace.push_back(out[2 * f]);
      buffers.fetch_add(1);
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
    }
  });
  const auto waitForBuffers = [&](long count) {
    while (buffers.load() < count) std::this_thread::yield();
  };
  waitForBuffers(before);
  ReportBypassRequest(*engine, true);  // no fade runs: built at once
  // The first fade runs while the second change waits for it, and the second fade follows.
  allowed.store(buffers.load() + fadeBuffers + 4);
  ReportBypassRequest(*engine, false);
  allowed.store(buffers.load() + after);
  waitForBuffers(allowed.load());
  stop.store(true);
  audio.join();
  engine->SetFadeWaitClock(nullptr);

  ExpectTwoWholeFades(trace, before * frames, frames);
}

// A stream unlocked in the middle of a fade, and the next one locked with a format declaring
// buffers of over two minutes: the lock's rebuild does not wait periods of that length for a
// fade that no buffer will move on (it waited about 260 s); it waits a bounded time.
TEST(EngineFadeLockTest, ALockWithAHugeDeclaredPeriodDoesNotWaitForAStalledFade) {
  platform::registry::Reset();
  WriteLinearSettings();
  FakeHost host;
  UseFilteredPreset(host);
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  ASSERT_EQ(LockStream(*engine, host, 2, 480), S_OK);
  engine->OnStreamUnlocked();
  host.rate.store(44100);
  ASSERT_EQ(LockStream(*engine, host, 2, 480), S_OK);  // a new rate: a fade begins, and no buffer comes
  engine->OnStreamUnlocked();

  host.rate.store(8000);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(LockStream(*engine, host, 2, 1u << 20), S_OK);  // 131 s per buffer at 8000 Hz
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 30.0);
  std::vector<float> in(2 * 480, 0.5f), out(in.size());
  engine->Process(out.data(), in.data(), 2, 480);
  for (float sample : out) ASSERT_TRUE(std::isfinite(sample));
}

INSTANTIATE_TEST_SUITE_P(Flows, EngineFadeFlowTest,
                         ::testing::Values(FlowCase{"Frames480Continuous", 480, std::chrono::milliseconds(0)},
                                           FlowCase{"Frames3072Every64ms", 3072, std::chrono::milliseconds(64)}),
                         [](const ::testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

// Simulated time for the builder's fade wait, stepped by the test in whole milliseconds. Each
// step lets the waiting builder take exactly one look at the stream before the test goes on, so
// what the builder sees of a buffer's lateness does not depend on how busy the machine is.
class SteppedClock final : public FadeWaitClock {
 public:
  std::chrono::microseconds Now() override {
    std::lock_guard<std::mutex> hold(mutex);
    return now;
  }
  void Pause() override {
    std::unique_lock<std::mutex> hold(mutex);
    ++pauses;
    changed.notify_all();
    const auto seen = now;
    changed.wait(hold, [&] { return now != seen; });
  }
  // Pauses entered so far.
  long Pauses() {
    std::lock_guard<std::mutex> hold(mutex);
    return pauses;
  }
  // Waits until the builder pauses for the `count`th time or `done` says its build has ended.
  void WaitForPause(long count, const std::atomic<bool>& done) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return pauses >= count || done.load(); });
  }
  void Advance(std::chrono::milliseconds step) {
    std::lock_guard<std::mutex> hold(mutex);
    now += step;
    changed.notify_all();
  }
  // Wakes WaitForPause after `done` was set.
  void Notify() {
    std::lock_guard<std::mutex> hold(mutex);
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::chrono::microseconds now{1000000};  // anywhere; only differences count
  long pauses = 0;
};

struct LateCase {
  const char* name;
  UINT32 frames;                   // per buffer, also the locked maximum; whole ms at 48000
  std::chrono::milliseconds late;  // how much later than its period one buffer comes
  bool judgedStopped;              // the builder counts the stream as stopped and cuts the fade
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class EngineFadeLateBufferTest : public ::testing::TestWithParam<LateCase> {};

// Buffers in real-time order, one of them late, while a second change waits for the first
// change's fade: a buffer a little late does not count as a stopped stream (at least 50 ms, and
// at least two periods, without a buffer does), so the fade runs whole.
TEST_P(EngineFadeLateBufferTest, ALateBufferCutsTheFadeOnlyWhenTheStreamCountsAsStopped) {
  const LateCase& c = GetParam();
  platform::registry::Reset();
  WriteLinearSettings();
  FakeHost host;
  UseFilteredPreset(host);
  EngineHolder engine(&host);
  ASSERT_EQ(engine->Setup(WIDE("")), S_OK);
  ASSERT_EQ(LockStream(*engine, host, 2, c.frames), S_OK);
  SteppedClock clock;
  engine->SetFadeWaitClock(&clock);

  std::vector<float> trace;
  auto play = [&] {
    std::vector<float> in(2 * c.frames, 1.0f), out(2 * c.frames);
    engine->Process(out.data(), in.data(), 2, c.frames);
    for (UINT32 f = 0; f < c.frames; ++f) trace.push_back(out[2 * f]);
  };
  const long before = 4;
  for (long b = 0; b < before; ++b) play();
  ReportBypassRequest(*engine, true);  // no fade runs: built at once, and its fade begins
  play();

  std::atomic<bool> done{false};
  std::thread change([&] {
    ReportBypassRequest(*engine, false);  // waits for the running fade
    done.store(true);
    clock.Notify();
  });
  clock.WaitForPause(1, done);
  if (done.load()) {
    change.join();
    FAIL() << "the second change did not wait for the running fade";
  }

  // The next buffer comes `late` after its time, every later one on time.
  const std::chrono::milliseconds period(c.frames / 48);
  std::chrono::milliseconds elapsed(0);
  std::chrono::milliseconds due = period + c.late;
  while (!done.load()) {
    if (elapsed >= due) {
      play();
      due += period;
    }
    const long looks = clock.Pauses();
    clock.Advance(std::chrono::milliseconds(1));
    elapsed += std::chrono::milliseconds(1);
    clock.WaitForPause(looks + 1, done);
  }
  change.join();
  engine->SetFadeWaitClock(nullptr);
  const long fadeBuffers = static_cast<long>((kFadeFrames + kLatency + c.frames - 1) / c.frames);
  for (long b = 0; b < fadeBuffers + 2; ++b) play();

  if (!c.judgedStopped) {
    ExpectTwoWholeFades(trace, before * c.frames, c.frames);
    return;
  }
  // The builder took the fading-out slot: the real-time thread dropped the fade at once.
  double largest = 0.0;
  for (size_t k = kLatency; k + 1 < trace.size(); ++k) {
    largest = std::max(largest, static_cast<double>(std::fabs(trace[k + 1] - trace[k])));
  }
  EXPECT_GT(largest, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    Lateness, EngineFadeLateBufferTest,
    ::testing::Values(LateCase{"Frames144Late8ms", 144, std::chrono::milliseconds(8), false},
                      LateCase{"Frames480Late25ms", 480, std::chrono::milliseconds(25), false},
                      LateCase{"Frames3072Late60ms", 3072, std::chrono::milliseconds(60), false},
                      LateCase{"Frames480Late45msCountsAsStopped", 480, std::chrono::milliseconds(45), true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace

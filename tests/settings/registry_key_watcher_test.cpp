// RegistryKeyWatcher driven through the stand-in registry.
//
// Timing is asserted in orders, counts and generous bounds only: this suite runs on loaded
// two-core machines and under ThreadSanitizer. Where a scenario can only show its result when
// the test's own writer keeps its pace (steady writes), the writer measures its gaps and a run
// whose gaps were too irregular is repeated instead of judged.
#include "apo/settings/registry_key_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/testing.h"
#include "settings_test_registry.h"
#include "tests/wine.h"

namespace {

using settings_test::WritableKey;

constexpr const WCHAR* kWatchedPath = WIDE("SOFTWARE\\TarvokTest\\Watched");
constexpr double kPatience = 5.0;  // seconds to wait for something that must happen

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

struct Pass {
  float time;   // ElapsedSeconds when the listener ran
  DWORD value;  // "Value" as the listener read it through the watcher's handle
};

// Records every pass, reading "Value" through the handle it is given. Optionally blocks inside
// OnKeyChanged until released.
class PassRecorder : public KeyChangeListener {
 public:
  explicit PassRecorder(std::vector<int>* order = nullptr, int id = 0) : order_(order), id_(id) {}

  void OnKeyChanged(HKEY key) override {
    DWORD value = 0xFFFFFFFFu;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, WIDE("Value"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS) {
      value = 0xFFFFFFFFu;
    }
    std::unique_lock lock(mutex_);
    if (order_ != nullptr) order_->push_back(id_);
    passes_.push_back({ElapsedSeconds(), value});
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !blocking_; });
    inside_ = false;
    changed_.notify_all();
  }

  // Waits until at least `count` passes were recorded; false after `timeout` seconds.
  bool WaitForPasses(size_t count, double timeout = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout),
                             [&] { return passes_.size() >= count; });
  }
  // Waits until no pass has happened for `quiet` seconds (at most `timeout` in all).
  bool WaitForCalm(double quiet, double timeout = kPatience) {
    const float deadline = ElapsedSeconds() + static_cast<float>(timeout);
    while (ElapsedSeconds() < deadline) {
      const float last = LastPassTime();
      if (ElapsedSeconds() - last >= quiet) return true;
      SleepSeconds(0.02);
    }
    return false;
  }
  std::vector<Pass> Passes() {
    std::lock_guard lock(mutex_);
    return passes_;
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return passes_.size();
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    passes_.clear();
  }
  float LastPassTime() {
    std::lock_guard lock(mutex_);
    return passes_.empty() ? -1000.0f : passes_.back().time;
  }
  void SetBlocking(bool blocking) {
    std::lock_guard lock(mutex_);
    blocking_ = blocking;
    changed_.notify_all();
  }
  bool WaitUntilInside(double timeout = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(timeout), [&] { return inside_; });
  }
  bool Inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Pass> passes_;
  std::vector<int>* order_;  // shared call order of several recorders, or null
  int id_;
  bool blocking_ = false;
  bool inside_ = false;
};

class RegistryKeyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
#if !defined(_WIN32)
    baselineThreads = platform::testing::LiveThreads();
#endif
  }
  void TearDown() override {
#if !defined(_WIN32)
    platform::testing::FailEventCreation(0);
    platform::testing::FailThreadCreation(0);
#endif
    platform::registry::Reset();
  }

  // Starts the watcher and makes sure its notification is armed: a write made before the notify
  // thread registered would go unseen. Probes (each given time for its quiet period) until a pass
  // arrives, then waits for calm.
  void StartArmed(RegistryKeyWatcher& watcher, PassRecorder& recorder, WritableKey& key) {
    watcher.Start();
    DWORD probe = 1000;
    const float deadline = ElapsedSeconds() + static_cast<float>(2 * kPatience);
    while (recorder.Count() == 0 && ElapsedSeconds() < deadline) {
      key.SetDword(WIDE("Probe"), probe++);
      recorder.WaitForPasses(1, watcher.quietPeriod + 0.5);
    }
    ASSERT_GE(recorder.Count(), 1u) << "the watcher never reported the probe writes";
    // A write during that pass may cause one more, a quiet period later.
    ASSERT_TRUE(recorder.WaitForCalm(watcher.quietPeriod + 0.3));
    recorder.Clear();
  }

#if !defined(_WIN32)  // the stand-in counts the threads it made; Windows has no such count
  bool WaitForThreadsToEnd(double timeout = kPatience) {
    const float deadline = ElapsedSeconds() + static_cast<float>(timeout);
    while (platform::testing::LiveThreads() != baselineThreads) {
      if (ElapsedSeconds() > deadline) return false;
      SleepSeconds(0.01);
    }
    return true;
  }
#endif

  long baselineThreads = 0;
};

TEST_F(RegistryKeyWatcherTest, ElapsedSecondsAdvancesWithTheClock) {
  const float before = ElapsedSeconds();
  EXPECT_GT(before, 0.0f);
  SleepSeconds(0.05);
  const float after = ElapsedSeconds();
  EXPECT_GE(after - before, 0.045f);
}

TEST_F(RegistryKeyWatcherTest, ApplyNowCallsListenersInOrderWithAReadableHandle) {
  WritableKey key(kWatchedPath);
  key.SetDword(WIDE("Value"), 42);
  std::vector<int> order;
  PassRecorder first(&order, 1), second(&order, 2);
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.AddListener(&first);
  watcher.AddListener(&second);
  watcher.ApplyNow();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  ASSERT_EQ(first.Count(), 1u);
  EXPECT_EQ(first.Passes()[0].value, 42u);
}

// The owner reads the key (here: ApplyNow), a value changes, and only then does the watcher start:
// that change came before any notification was armed, and the first pass still applies it. (A
// busy machine leaves the same gap between Start and the notify thread's registration.)
TEST_F(RegistryKeyWatcherTest, AChangeBeforeTheNotificationIsArmedIsApplied) {
  WritableKey key(kWatchedPath);
  key.SetDword(WIDE("Value"), 1);
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 0.25f;
  watcher.AddListener(&recorder);
  watcher.ApplyNow();
  key.SetDword(WIDE("Value"), 2);
  watcher.Start();
  ASSERT_TRUE(recorder.WaitForPasses(2)) << "the change made before the watcher started was lost";
  EXPECT_EQ(recorder.Passes().back().value, 2u);
}

TEST_F(RegistryKeyWatcherTest, ApplyNowOnAMissingKeyCallsNobody) {
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.AddListener(&recorder);
  watcher.ApplyNow();
  EXPECT_EQ(recorder.Count(), 0u);
}

// With a one-second quiet period, a pass that waited it out would come a second late; one that
// comes well before shows the change after a calm was applied at once.
TEST_F(RegistryKeyWatcherTest, ChangeAfterACalmIsAppliedAtOnce) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 1.0f;
  watcher.AddListener(&recorder);
  StartArmed(watcher, recorder, key);
  ASSERT_TRUE(recorder.WaitForCalm(1.1));
  recorder.Clear();

  const float written = ElapsedSeconds();
  key.SetDword(WIDE("Value"), 7);
  ASSERT_TRUE(recorder.WaitForPasses(1));
  const std::vector<Pass> passes = recorder.Passes();
  EXPECT_EQ(passes[0].value, 7u);
  EXPECT_LT(passes[0].time - written, 0.6f);
  SleepSeconds(0.3);
  EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(RegistryKeyWatcherTest, BurstOfWritesGivesAtMostTwoPassesAndTheLastValue) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 0.25f;
  watcher.AddListener(&recorder);
  StartArmed(watcher, recorder, key);

  for (DWORD value = 1; value <= 5; ++value) key.SetDword(WIDE("Value"), value);
  ASSERT_TRUE(recorder.WaitForPasses(1));
  // A second pass, if any, follows a full quiet period after the first.
  SleepSeconds(1.0);
  const std::vector<Pass> passes = recorder.Passes();
  ASSERT_GE(passes.size(), 1u);
  EXPECT_LE(passes.size(), 2u);
  if (passes.size() == 2) {
    EXPECT_GE(passes[1].time - passes[0].time, 0.24f);
    EXPECT_LT(passes[1].time - passes[0].time, 0.9f);
  }
  // No write is lost: the last pass read the last value.
  EXPECT_EQ(passes.back().value, 5u);
}

// Rewriting a value with the data it already holds is a change too; the pass calls every
// listener in registration order.
TEST_F(RegistryKeyWatcherTest, RewriteWithSameDataCallsListenersInRegistrationOrder) {
  if (UnderWine()) GTEST_SKIP() << "Wine reports no change for a value rewritten with the same data";
  WritableKey key(kWatchedPath);
  key.SetDword(WIDE("Value"), 9);
  std::vector<int> order;
  PassRecorder first(&order, 1), second(&order, 2), third(&order, 3);
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 0.25f;
  watcher.AddListener(&first);
  watcher.AddListener(&second);
  watcher.AddListener(&third);
  StartArmed(watcher, first, key);
  ASSERT_TRUE(third.WaitForCalm(0.55));
  order.clear();  // the threads are idle now: no pass is running
  const size_t before = third.Count();
  key.SetDword(WIDE("Value"), 9);
  ASSERT_TRUE(third.WaitForPasses(before + 1));
  watcher.Stop();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(third.Passes().back().value, 9u);
}

// Writes every 0.1 s for two seconds: only the first write after the calm is applied while they
// go on; one more pass follows at least a quiet period after the last write.
TEST_F(RegistryKeyWatcherTest, SteadyWritesAreAppliedOnlyOnceTheyStop) {
  constexpr double kInterval = 0.1;
  constexpr int kWrites = 20;
  // A gap this long in the test's own writing could let a quiet period pass unseen; such a run
  // shows nothing about the watcher and is repeated.
  constexpr float kDisturbedGap = 0.18f;
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::registry::Reset();
    WritableKey key(kWatchedPath);
    PassRecorder recorder;
    RegistryKeyWatcher watcher(kWatchedPath);
    watcher.quietPeriod = 0.25f;
    watcher.AddListener(&recorder);
    StartArmed(watcher, recorder, key);

    std::vector<float> writes;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kWrites; ++i) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(i * kInterval));
      key.SetDword(WIDE("Value"), static_cast<DWORD>(i + 1));
      writes.push_back(ElapsedSeconds());
    }
    const float lastWrite = writes.back();
    ASSERT_TRUE(recorder.WaitForPasses(2, 3.0)) << "no pass after the writes stopped";
    SleepSeconds(0.6);
    watcher.Stop();

    float largestGap = 0.0f;
    for (size_t i = 1; i < writes.size(); ++i) largestGap = std::max(largestGap, writes[i] - writes[i - 1]);
    if (largestGap > kDisturbedGap) continue;

    const std::vector<Pass> passes = recorder.Passes();
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_LT(passes[0].time, lastWrite);  // the first write, applied while the writes went on
    EXPECT_GE(passes[1].time - lastWrite, 0.24f);
    EXPECT_LT(passes[1].time - lastWrite, 1.5f);
    EXPECT_EQ(passes[1].value, static_cast<DWORD>(kWrites));
    return;
  }
  GTEST_SKIP() << "the machine was too busy to keep a 0.1 s write pace in three attempts";
}

// Only the key itself is watched: its values, and subkeys added directly under it.
TEST_F(RegistryKeyWatcherTest, ChangesInASubkeyAreNotReported) {
  WritableKey key(kWatchedPath);
  WritableKey child(WideString(kWatchedPath) + WIDE("\\Child"));
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 0.25f;
  watcher.AddListener(&recorder);
  StartArmed(watcher, recorder, key);

  child.SetDword(WIDE("Value"), 1);
  WritableKey grandchild(WideString(kWatchedPath) + WIDE("\\Child\\Deeper"));
  SleepSeconds(0.6);
  EXPECT_EQ(recorder.Count(), 0u);
  // The watcher still works: a subkey added directly under the key is reported, and so is a
  // change of one of its values.
  WritableKey sibling(WideString(kWatchedPath) + WIDE("\\Sibling"));
  ASSERT_TRUE(recorder.WaitForPasses(1));
  ASSERT_TRUE(recorder.WaitForCalm(watcher.quietPeriod + 0.3));
  const size_t before = recorder.Count();
  key.SetDword(WIDE("Value"), 2);
  ASSERT_TRUE(recorder.WaitForPasses(before + 1));
  EXPECT_EQ(recorder.Passes().back().value, 2u);
}

TEST_F(RegistryKeyWatcherTest, StopDuringTheQuietPeriodMakesNoPass) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 0.5f;
  watcher.AddListener(&recorder);
  StartArmed(watcher, recorder, key);
  ASSERT_TRUE(recorder.WaitForCalm(0.6));
  recorder.Clear();

  key.SetDword(WIDE("Value"), 1);
  ASSERT_TRUE(recorder.WaitForPasses(1));
  // Less than a quiet period after that pass: the apply thread sleeps before the next.
  key.SetDword(WIDE("Value"), 2);
  SleepSeconds(0.1);
  const auto before = std::chrono::steady_clock::now();
  watcher.Stop();
  const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_EQ(recorder.Count(), 1u);
  EXPECT_LT(stopSeconds, 3.0);  // the sleep's end, not the 10 s limit
#if !defined(_WIN32)
  EXPECT_EQ(platform::testing::LiveThreads(), baselineThreads);  // both threads have ended
#endif
  SleepSeconds(0.6);
  EXPECT_EQ(recorder.Count(), 1u);
}

TEST_F(RegistryKeyWatcherTest, MissingKeyEndsBothThreadsAtOnce) {
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 0.25f;
  watcher.AddListener(&recorder);
  watcher.Start();
#if defined(_WIN32)
  SleepSeconds(0.3);  // time for both threads to find the key missing
#else
  EXPECT_TRUE(WaitForThreadsToEnd());
#endif
  // A key created later is not noticed.
  WritableKey key(kWatchedPath);
  key.SetDword(WIDE("Value"), 1);
  SleepSeconds(0.5);
  EXPECT_EQ(recorder.Count(), 0u);
  const auto before = std::chrono::steady_clock::now();
  watcher.Stop();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count(), 2.0);
}

// Waits until the watcher's notification is armed again after a write: from then on the write
// has been counted (or came too early to be seen, which the pass under way covers anyway).
void WaitUntilRearmed(const WCHAR* path) {
#if defined(_WIN32)
  (void)path;
  SleepSeconds(0.2);  // Windows shows no registration; its notify thread re-arms at once
#else
  const float deadline = ElapsedSeconds() + static_cast<float>(kPatience);
  while (platform::testing::ArmedValueNotifications(HKEY_LOCAL_MACHINE, path) == 0 && ElapsedSeconds() < deadline) {
    SleepSeconds(0.001);
  }
#endif
}

// Changes that arrive while the listeners run give exactly one more pass, a quiet period later,
// and that pass reads the latest value.
TEST_F(RegistryKeyWatcherTest, ChangesWhileTheListenersRunGiveExactlyOneMorePass) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.quietPeriod = 0.5f;
  watcher.AddListener(&recorder);
  StartArmed(watcher, recorder, key);

  recorder.SetBlocking(true);
  key.SetDword(WIDE("Value"), 1);
  ASSERT_TRUE(recorder.WaitUntilInside());
  WaitUntilRearmed(kWatchedPath);
  key.SetDword(WIDE("Value"), 2);
  WaitUntilRearmed(kWatchedPath);
  key.SetDword(WIDE("Value"), 3);
  WaitUntilRearmed(kWatchedPath);
  recorder.SetBlocking(false);

  ASSERT_TRUE(recorder.WaitForPasses(2));
  // Nothing else was written: no third pass follows, however long one waits for it.
  ASSERT_TRUE(recorder.WaitForCalm(3 * watcher.quietPeriod));
  const std::vector<Pass> passes = recorder.Passes();
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(passes[0].value, 1u);
  EXPECT_EQ(passes[1].value, 3u);
}

// A listener that is still busy when Stop's bounded wait runs out is waited for: Stop returns
// only after it has left, so the watcher is never freed under it.
TEST_F(RegistryKeyWatcherTest, StopWaitsForAListenerThatOutlastsTheBoundedWait) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  auto watcher = std::make_unique<RegistryKeyWatcher>(kWatchedPath, 50);
  watcher->quietPeriod = 0.25f;
  watcher->AddListener(&recorder);
  StartArmed(*watcher, recorder, key);

  recorder.SetBlocking(true);
  key.SetDword(WIDE("Value"), 1);
  ASSERT_TRUE(recorder.WaitUntilInside());
  std::atomic<bool> stopped{false};
  std::atomic<bool> listenerDoneAtStop{false};
  std::thread stopper([&] {
    watcher.reset();  // Stop, then the events are closed
    listenerDoneAtStop = !recorder.Inside();
    stopped = true;
  });
  SleepSeconds(0.4);  // eight times the bounded wait
  EXPECT_FALSE(stopped.load());
  recorder.SetBlocking(false);
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_TRUE(listenerDoneAtStop.load());
#if !defined(_WIN32)
  EXPECT_EQ(platform::testing::LiveThreads(), baselineThreads);
#endif
}

#if !defined(_WIN32)  // the stand-in's fault injection
TEST_F(RegistryKeyWatcherTest, WithoutItsEventsTheWatcherNeverRuns) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  platform::testing::FailEventCreation(3);
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.AddListener(&recorder);
  watcher.Start();
  EXPECT_EQ(platform::testing::LiveThreads(), baselineThreads);
  key.SetDword(WIDE("Value"), 1);
  SleepSeconds(0.2);
  EXPECT_EQ(recorder.Count(), 0u);
  watcher.Stop();
}

TEST_F(RegistryKeyWatcherTest, WithoutTheApplyThreadChangesAreCountedButStopReturns) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.AddListener(&recorder);
  platform::testing::FailThreadCreation(1);  // the apply thread is created first
  watcher.Start();
  EXPECT_EQ(platform::testing::LiveThreads(), baselineThreads + 1);
  key.SetDword(WIDE("Value"), 1);
  SleepSeconds(0.2);
  EXPECT_EQ(recorder.Count(), 0u);
  watcher.Stop();
  EXPECT_EQ(platform::testing::LiveThreads(), baselineThreads);
}

TEST_F(RegistryKeyWatcherTest, WithoutTheNotifyThreadOnlyStopWakesTheApplyThread) {
  WritableKey key(kWatchedPath);
  PassRecorder recorder;
  RegistryKeyWatcher watcher(kWatchedPath);
  watcher.AddListener(&recorder);
  platform::testing::FailThreadCreation(2);
  watcher.Start();
  EXPECT_EQ(platform::testing::LiveThreads(), baselineThreads + 1);
  key.SetDword(WIDE("Value"), 1);
  SleepSeconds(0.2);
  EXPECT_EQ(recorder.Count(), 0u);
  watcher.Stop();
  EXPECT_EQ(platform::testing::LiveThreads(), baselineThreads);
}
#endif

}  // namespace

// Kernel objects of the platform layer: events, mutexes, threads, waits, handles, critical
// sections, interlocked operations, the performance counter, per-thread values and modules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/com.h"
#include "platform/registry.h"
#include "platform/testing.h"
#include "platform/win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts each test from a reset registry and, outside Windows, ends it with the injected creation
// failures switched off. The tests share the process, so state that belongs to the process or to
// the main thread has to be put back by the test or here.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::registry::Reset(); }
#if !defined(_WIN32)  // the stand-in's fault injection
  // Passing 0 disarms a counter. This runs even when an ASSERT ends a test early, so an armed
  // failure can't hit a creation call in the next test.
  void TearDown() override {
    platform::testing::FailThreadCreation(0);
    platform::testing::FailEventCreation(0);
    platform::testing::FailMutexCreation(0);
  }
#endif
};

// Runs `body` on a CreateThread thread and waits for it; returns the thread's exit code.
template <typename Body>
DWORD RunOnThread(Body body) {
  // CreateThread takes a plain function pointer and one void pointer, which a capturing lambda
  // can't convert to. The static Run fits that signature and gets the body back through the
  // pointer to its box.
  struct Box {
    Body body;
    static DWORD WINAPI Run(LPVOID self) { return static_cast<Box*>(self)->body(); }
  } box{body};
  // The box lives in this stack frame and the new thread uses it in place, so the wait below has
  // to come before the return.
  HANDLE thread = CreateThread(nullptr, 0, &Box::Run, &box, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  // The bound of 10 seconds turns a hung body into a test failure instead of a hung test run.
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  CloseHandle(thread);
  return code;
}

// The lower bound is 25 ms for a 30 ms wait, which leaves room for coarse timers. The second wait
// has a timeout of 0 and so only polls; it shows that the first one did not change the event.
TEST_F(KernelTest, WaitTimesOutOnUnsignalledEvent) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST_F(KernelTest, ManualResetEventStaysSignalledUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The second wait succeeds because a manual-reset event is not consumed by a wait; an auto-reset
  // event would time out here.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);

  HANDLE initiallySet = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(initiallySet, 0), WAIT_OBJECT_0);
  CloseHandle(initiallySet);
}

// Two threads wait on one auto-reset event and two SetEvent calls release them one at a time. The
// count in woken must go 0, 1, 2; a jump straight to 2 would mean that one set released both.
TEST_F(KernelTest, AutoResetEventReleasesOneWaiterPerSet) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<int> woken{0};
  auto waiter = [&] {
    if (WaitForSingleObject(event, 2000) == WAIT_OBJECT_0) woken.fetch_add(1);
  };
  std::thread a(waiter), b(waiter);
  // Gives both threads time to block. The outcome doesn't hang on it, since an auto-reset event
  // stays set until some wait takes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetEvent(event);
  // One waiter takes the event; the other must still be waiting a while later.
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (woken.load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Polling stops at the first wake-up, so this pause gives a second, wrong wake-up time to show
  // in the count. It must stay well inside the waiters' 2000 ms timeout, or the remaining waiter
  // would give up before the second SetEvent.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(woken.load(), 1);
  SetEvent(event);
  a.join();
  b.join();
  EXPECT_EQ(woken.load(), 2);
  // Consumed by the second waiter: not signalled any more.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// Follows one thread through its life: running, with STILL_ACTIVE as its exit code and an
// unsignalled handle, then ended, with code 42 and a signalled handle. The release event holds the
// thread in the first state for as long as the checks need.
TEST_F(KernelTest, ThreadHandleSignalsWithExitCode) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The lambda captures nothing, so it converts to the function pointer that CreateThread wants;
  // the event travels through the parameter instead.
  auto routine = [](LPVOID parameter) -> DWORD {
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    return 42;
  };
#if !defined(_WIN32)  // the stand-in counts the threads it made
  const long before = platform::testing::LiveThreads();
#endif
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, routine, release, 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
#if !defined(_WIN32)
  EXPECT_EQ(platform::testing::LiveThreads(), before + 1);
#endif
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  // From here on the thread may end at any moment, so the checks for the running state have to
  // stand above this line.
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
#if !defined(_WIN32)
  // Read without polling: the count must already have dropped by the time the wait on the thread
  // handle returns.
  EXPECT_EQ(platform::testing::LiveThreads(), before);
#endif
  CloseHandle(thread);
  CloseHandle(release);
}

TEST_F(KernelTest, ThreadSeesTheIdThatCreateThreadReported) {
  std::atomic<DWORD> seen{0};
  auto routine = [](LPVOID parameter) -> DWORD {
    static_cast<std::atomic<DWORD>*>(parameter)->store(GetCurrentThreadId());
    return 0;
  };
  DWORD id = 0;
  // Also passes an explicit stack size of 65536 bytes, where the other tests pass 0 for the
  // default.
  HANDLE thread = CreateThread(nullptr, 64 * 1024, routine, &seen, 0, &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  // The id is compared only after the wait, when the thread's store is certain to have happened.
  EXPECT_EQ(seen.load(), id);
  CloseHandle(thread);
}

TEST_F(KernelTest, ClosingThreadHandleDoesNotEndTheThread) {
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Carries both handles through the single thread parameter. It is on this stack, which is enough
  // because the routine reads it for the last time before done is signalled, and the test waits
  // for done.
  struct Pair {
    HANDLE release, done;
  } pair{release, done};
  auto routine = [](LPVOID parameter) -> DWORD {
    auto* p = static_cast<Pair*>(parameter);
    WaitForSingleObject(p->release, INFINITE);
    SetEvent(p->done);
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, routine, &pair, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread is still blocked on release here, so the handle is closed while the thread is
  // surely running. That done gets signalled later proves it went on.
  ASSERT_TRUE(CloseHandle(thread));
  SetEvent(release);
  EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
#if !defined(_WIN32)
  // With the thread handle gone there is nothing left to wait on, and SetEvent(done) comes before
  // the routine returns, so the live count is polled until it falls to 0.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (platform::testing::LiveThreads() != 0 && Clock::now() < deadline) Sleep(1);
  EXPECT_EQ(platform::testing::LiveThreads(), 0);
#endif
  CloseHandle(release);
  CloseHandle(done);
}

// Runs six calls against a closed handle and a null one. Each must fail and set
// ERROR_INVALID_HANDLE.
TEST_F(KernelTest, InvalidHandlesAreRefused) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  struct Case {
    const char* what;
    // Brings the different results to one form: true means the call succeeded. The wait reports
    // failure as WAIT_FAILED, the others as FALSE.
    bool (*call)(HANDLE);
  };
  const Case cases[] = {
      {"CloseHandle", [](HANDLE h) { return CloseHandle(h) != FALSE; }},
      {"SetEvent", [](HANDLE h) { return SetEvent(h) != FALSE; }},
      {"ResetEvent", [](HANDLE h) { return ResetEvent(h) != FALSE; }},
      {"ReleaseMutex", [](HANDLE h) { return ReleaseMutex(h) != FALSE; }},
      {"WaitForSingleObject", [](HANDLE h) { return WaitForSingleObject(h, 0) != WAIT_FAILED; }},
      {"GetExitCodeThread",
       [](HANDLE h) {
         DWORD code;
         return GetExitCodeThread(h, &code) != FALSE;
       }},
  };
  for (HANDLE bad : {event, static_cast<HANDLE>(nullptr)}) {
    for (const Case& c : cases) {
      // Clears the value left by the previous case, so that a call that fails without setting an
      // error is noticed.
      SetLastError(0);
      EXPECT_FALSE(c.call(bad)) << c.what;
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.what;
    }
  }
  // Objects of the wrong kind are refused too.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  EXPECT_FALSE(SetEvent(mutex));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(mutex, &code));
  CloseHandle(mutex);
}

TEST_F(KernelTest, HandleClosedDuringWaitLeavesTheWaiterSafe) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Starts at a value the test doesn't expect, so a waiter that stored nothing can't pass for a
  // timeout.
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] { result = WaitForSingleObject(event, 100); });
  // Places the close about 20 ms into the 100 ms wait. The wait must then run to its timeout and
  // not report a failure or a signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(CloseHandle(event));
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
}

// Tracks the hold count of one mutex: two waits raise it to 2, and the mutex is free for other
// threads only after two releases. The second thread probes it at count 2, at 1 and at 0.
TEST_F(KernelTest, MutexIsRecursiveAndReleasedOnlyByOwner) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_FALSE(ReleaseMutex(mutex));  // nobody owns it
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursion

  // Another thread can neither take nor release it.
  const DWORD other = RunOnThread([mutex]() -> DWORD {
    const DWORD wait = WaitForSingleObject(mutex, 20);
    SetLastError(0);
    const BOOL released = ReleaseMutex(mutex);
    // Packs three checks into the exit code: 1 for the timeout, 2 for the refused release, 4 for
    // the error code. All three give 1 + 2 + 4 = 7, and a missing bit tells which one failed.
    return (wait == WAIT_TIMEOUT ? 1u : 0u) | (released == FALSE ? 2u : 0u) |
           (GetLastError() == static_cast<DWORD>(ERROR_NOT_OWNER) ? 4u : 0u);
  });
  EXPECT_EQ(other, 7u);

  EXPECT_TRUE(ReleaseMutex(mutex));
  // Still held once: the other thread still cannot take it.
  EXPECT_EQ(RunOnThread([mutex]() -> DWORD { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The count is already 0, so a third release has no owner to act for and fails.
  EXPECT_FALSE(ReleaseMutex(mutex));
  // Free now: another thread takes it and gives it back.
  EXPECT_EQ(RunOnThread([mutex]() -> DWORD {
              const DWORD wait = WaitForSingleObject(mutex, 0);
              // A failed release gives 99, which differs from WAIT_OBJECT_0, so the expected value
              // stands for both a successful wait and a successful release.
              return ReleaseMutex(mutex) ? wait : 99;
            }),
            WAIT_OBJECT_0);
  CloseHandle(mutex);
}

TEST_F(KernelTest, InitiallyOwnedMutexBelongsToCreator) {
  // Creating the mutex with TRUE takes one hold without a wait. That is why one release below
  // succeeds and the next is refused.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(RunOnThread([mutex]() -> DWORD { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(KernelTest, MutexOfEndedOwnerIsAbandoned) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // The thread takes the mutex and ends without releasing it.
  EXPECT_EQ(RunOnThread([mutex]() -> DWORD { return WaitForSingleObject(mutex, 0); }), WAIT_OBJECT_0);
  // WAIT_ABANDONED still hands the mutex to the caller. Together with the wait that follows, this
  // thread holds it twice and owes the two releases below.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  // Abandonment is reported once; the taker owns it as usual.
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));

  // Also for threads that CreateThread did not make.
  std::thread plain([mutex] { WaitForSingleObject(mutex, 0); });
  // After the join the owner has certainly ended without a release, so the next wait must find the
  // mutex abandoned.
  plain.join();
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST_F(KernelTest, WaiterOnMutexWakesWhenReleased) {
  // The creating thread owns the mutex from the start, so the waiter has to block until the
  // release further down.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, 5000);
    ReleaseMutex(mutex);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // WAIT_FAILED is only the initial value of result; it shows that the waiter has stored nothing
  // yet.
  EXPECT_EQ(result.load(), WAIT_FAILED);  // still waiting
  ReleaseMutex(mutex);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

#if !defined(_WIN32)  // the stand-in's fault injection
// Arms the failure counter of each creation function in turn and checks that exactly the chosen
// call fails, and that the ones around it work.
TEST_F(KernelTest, InjectedCreationFailuresHitTheNthCall) {
  struct Case {
    const char* what;
    void (*arm)(long);
    HANDLE (*create)();
  };
  const Case cases[] = {
      {"event", platform::testing::FailEventCreation,
       [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }},
      {"mutex", platform::testing::FailMutexCreation, [] { return CreateMutexW(nullptr, FALSE, nullptr); }},
      {"thread", platform::testing::FailThreadCreation,
       [] { return CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr); }},
  };
  for (const Case& c : cases) {
    // With 2 armed, the first call succeeds, the second fails and the third succeeds again: the
    // failure strikes once and then disarms itself.
    c.arm(2);
    HANDLE first = c.create();
    SetLastError(0);
    HANDLE second = c.create();
    // Read before the third creation, which could change the last error.
    const DWORD error = GetLastError();
    HANDLE third = c.create();
    EXPECT_NE(first, nullptr) << c.what;
    EXPECT_EQ(second, nullptr) << c.what;
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY)) << c.what;
    EXPECT_NE(third, nullptr) << c.what;
    for (HANDLE h : {first, third}) {
      // EXPECT_NE lets the test go on after a failure, so a null handle can get here.
      if (h == nullptr) continue;
      WaitForSingleObject(h, 0);  // lets a created thread be waited for (no-op for the others)
      CloseHandle(h);
    }
    // Disarming works.
    c.arm(1);
    // With 1 armed the next creation would fail; 0 takes that back before it is used.
    c.arm(0);
    HANDLE fourth = c.create();
    EXPECT_NE(fourth, nullptr) << c.what;
    CloseHandle(fourth);
  }
  // The handles were closed without waiting for the threads to end, so the count is given up to 5
  // seconds to reach 0.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (platform::testing::LiveThreads() != 0 && Clock::now() < deadline) Sleep(1);
  EXPECT_EQ(platform::testing::LiveThreads(), 0);
}
#endif

// The owner enters twice and leaves once; the other thread must stay out until the second leave.
TEST_F(KernelTest, CriticalSectionIsRecursiveForOwnerAndExcludesOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&section);
    entered = true;
    LeaveCriticalSection(&section);
  });
  LeaveCriticalSection(&section);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());  // still held once
  LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered.load());
  // Comes after the join, when no thread holds the section or waits for it.
  DeleteCriticalSection(&section);
}

// Increment and decrement return the new value, while the exchange family returns the value from
// before the call. For example, adding 3 to 9 returns 9 and leaves 12.
TEST_F(KernelTest, InterlockedOperationsReturnTheDocumentedValues) {
  volatile LONG value = 5;
  EXPECT_EQ(InterlockedIncrement(&value), 6);
  EXPECT_EQ(InterlockedDecrement(&value), 5);
  EXPECT_EQ(InterlockedExchange(&value, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&value, 3), 9);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(value, 12);
  EXPECT_EQ(InterlockedCompareExchange(&value, 1, 12), 12);
  EXPECT_EQ(value, 1);
  int a = 0, b = 0;
  void* volatile pointer = &a;
  EXPECT_EQ(InterlockedExchangePointer(&pointer, &b), &a);
  // The pointer holds &b and the comparand is &a, so nothing is stored and the current value &b
  // comes back.
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &a, &a), &b);
  EXPECT_EQ(pointer, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&pointer, &a, &b), &b);
  EXPECT_EQ(pointer, &a);
}

// Four threads add 10000 each. An increment lost between a read and a write would leave the total
// below 40000; volatile alone would not prevent that.
TEST_F(KernelTest, InterlockedIncrementIsAtomicAcrossThreads) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

TEST_F(KernelTest, PerformanceCounterFollowsSleep) {
  LARGE_INTEGER frequency, start, end;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  // At 10,000,000 ticks a second one tick is 100 ns, so the 30 ms sleep below spans about 300,000
  // ticks.
  EXPECT_EQ(frequency.QuadPart, 10'000'000);
  ASSERT_TRUE(QueryPerformanceCounter(&start));
  Sleep(30);
  ASSERT_TRUE(QueryPerformanceCounter(&end));
  const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  // The lower bound allows 1 ms for rounding. The upper bound is wide, so a busy machine doesn't
  // fail the test, yet a wrong unit would.
  EXPECT_GE(seconds, 0.029);
  EXPECT_LT(seconds, 5.0);
}

TEST_F(KernelTest, LastErrorAndLocaleArePerThread) {
  constexpr LCID kGerman = 0x407;  // the default of no thread here or on a test machine
  SetLastError(1234);
  ASSERT_TRUE(SetThreadLocale(kGerman));
  // A new thread must start with last error 0 and not inherit the 1234 set here.
  EXPECT_EQ(RunOnThread([]() -> DWORD { return GetLastError(); }), 0u);
  EXPECT_NE(RunOnThread([]() -> DWORD { return GetThreadLocale(); }), kGerman);
  // What a thread sets stays its own. (A successful call may still change the caller's last
  // error on Windows, so only the other thread's value is ruled out.)
  SetLastError(1234);
  EXPECT_EQ(RunOnThread([]() -> DWORD {
              SetLastError(4321);
              SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
              return 0;
            }),
            0u);
  EXPECT_NE(GetLastError(), 4321u);
  EXPECT_EQ(GetThreadLocale(), kGerman);
#if !defined(_WIN32)  // Windows takes 0 (LOCALE_NEUTRAL) for the user's default
  EXPECT_FALSE(SetThreadLocale(0));
  EXPECT_EQ(GetThreadLocale(), kGerman);
#endif
  // The locale sticks to the main thread, which runs the later tests too, so it is put back.
  SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
}

#if !defined(_WIN32)  // the real-time watch is the stand-in's
TEST_F(KernelTest, RealtimeWatchCountsForbiddenCallsOnly) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  platform::testing::ResetRealtimeViolations();
  platform::testing::BeginRealtimeWatch();
  volatile LONG value = 0;
  InterlockedIncrement(&value);
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  SetLastError(0);
  // Results are kept in locals while the watch is on and compared after it ends, which keeps the
  // assertions themselves out of the watched stretch.
  const long allowed = platform::testing::RealtimeViolations();
  WaitForSingleObject(event, 0);
  const std::string wait = platform::testing::LastRealtimeViolation();
  SetEvent(event);
  Sleep(0);
  const std::string sleep = platform::testing::LastRealtimeViolation();
  platform::testing::EndRealtimeWatch();
  EXPECT_EQ(allowed, 0);
  EXPECT_EQ(wait, "WaitForSingleObject");
  EXPECT_EQ(sleep, "Sleep");
  // The three are the wait, SetEvent and Sleep. The count must outlast the end of the watch; only
  // the reset below clears it.
  EXPECT_EQ(platform::testing::RealtimeViolations(), 3);
  CloseHandle(event);
  platform::testing::ResetRealtimeViolations();
}
#endif

TEST_F(KernelTest, ModulesAreFoundByAddressAndPath) {
  HMODULE self = platform::ModuleFromAddress(reinterpret_cast<const void*>(&CreateEventW));
  ASSERT_NE(self, nullptr);
  WCHAR path[4096];
  // The returned length leaves out the terminator, so it can size the string directly.
  const DWORD length = GetModuleFileNameW(self, path, 4096);
  ASSERT_GT(length, 0u);
  const WideString name(path, length);
  // The kernel objects' module: the system's on Windows, the stand-in's library elsewhere.
#if defined(_WIN32)
  EXPECT_NE(name.find(WIDE("kernel32")), WideString::npos) << platform::Utf16ToUtf8(name);
#else
  EXPECT_NE(name.find(WIDE("tarvok_platform")), WideString::npos);
#endif

  // Loading the same file gives the same module, whose exports resolve to the same code.
  HMODULE loaded = LoadLibraryW(path);
  ASSERT_EQ(loaded, self);
  EXPECT_EQ(GetProcAddress(loaded, "CreateEventW"), reinterpret_cast<void*>(&CreateEventW));
  EXPECT_EQ(GetProcAddress(loaded, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // Balances the LoadLibraryW above. The module was loaded before that call, so self stays valid
  // for the checks that follow.
  EXPECT_TRUE(FreeLibrary(loaded));

  // A buffer too small gets the path cut to size - 1 characters and a terminator. (Wine, like
  // Windows XP, fills the whole buffer and leaves the terminator out.)
  WCHAR small[8];
  // A cut path returns the buffer size, 8, and not the 7 characters that were kept.
  EXPECT_EQ(GetModuleFileNameW(self, small, 8), 8u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Compares just the first 7 characters, which hold path text whether or not the terminator was
  // written.
  EXPECT_EQ(WideString(small, 7), name.substr(0, 7));
#if !defined(_WIN32)
  EXPECT_EQ(small[7], 0);
#endif

  // The main program has a path too; an address in no module has no module.
  EXPECT_GT(GetModuleFileNameW(nullptr, path, 4096), 0u);
  // A stack address lies in no loaded module's image, so the lookup must give null.
  int onStack = 0;
  EXPECT_EQ(platform::ModuleFromAddress(&onStack), nullptr);
}

TEST_F(KernelTest, MissingLibraryIsReported) {
  // Clears the last error so that the code checked below must come from the failed load.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(WIDE("/nonexistent/libnothing.so")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace

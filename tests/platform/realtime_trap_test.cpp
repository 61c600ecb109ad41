// The real-time watch's view from below: on a thread that has installed the system-call trap,
// every system call inside a watch window is counted and still performed with its real result;
// outside a window calls are performed and not counted; signal-mask changes keep working; page
// faults and allocations are counted on any thread.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/testing.h"

namespace {

namespace pt = platform::testing;

// Where allocations go, so that the compiler cannot leave them out.
void* volatile sink = nullptr;

// Runs `work` on a new thread that installs the trap first; false when this build cannot.
template <typename Work>
bool OnTrappedThread(Work work) {
  bool installed = false;
  std::thread thread([&] {
    installed = pt::InstallSystemCallTrap();
    if (installed) work();
  });
  thread.join();
  return installed;
}

TEST(RealtimeTrap, CountsAndPerformsEverySystemCallInsideAWindow) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t process = getpid();
  pid_t seen = 0;
  ssize_t wrote = 0;
  pt::RealtimeWindow window;
  const bool installed = OnTrappedThread([&] {
    pt::BeginRealtimeWatch();
    seen = static_cast<pid_t>(syscall(SYS_getpid));
    wrote = write(ends[1], "rt", 2);
    pt::EndRealtimeWatch();
    window = pt::LastRealtimeWindow();
  });
  if (!installed) GTEST_SKIP() << "no system-call trap in this build";
  EXPECT_TRUE(window.trapped);
  EXPECT_EQ(seen, process);
  EXPECT_EQ(wrote, 2);
  char got[3] = {};
  ASSERT_EQ(read(ends[0], got, 2), 2);
  EXPECT_STREQ(got, "rt");
  EXPECT_EQ(window.systemCalls, 2);
  EXPECT_EQ(window.lastSystemCall, SYS_write);
  close(ends[0]);
  close(ends[1]);
}

TEST(RealtimeTrap, CallsOutsideAWindowAndSignalMasksWorkAsUsual) {
  pt::RealtimeWindow empty;
  bool blocked = false, unblockedAgain = false, sigsysBlocked = true, threadRan = false;
  const bool installed = OnTrappedThread([&] {
    // Files, a thread started from the trapped thread, and the signal mask.
    FILE* file = std::fopen("/proc/self/status", "r");
    char line[128] = {};
    const bool readLine = file != nullptr && std::fgets(line, sizeof line, file) != nullptr;
    if (file != nullptr) std::fclose(file);
    EXPECT_TRUE(readLine);
    std::thread inner([&] { threadRan = true; });
    inner.join();
    sigset_t set, current;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGSYS);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    blocked = sigismember(&current, SIGUSR1) == 1;
    sigsysBlocked = sigismember(&current, SIGSYS) == 1;
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pthread_sigmask(SIG_BLOCK, nullptr, &current);
    unblockedAgain = sigismember(&current, SIGUSR1) == 0;
    // A window without system calls counts none.
    pt::BeginRealtimeWatch();
    pt::EndRealtimeWatch();
    empty = pt::LastRealtimeWindow();
  });
  if (!installed) GTEST_SKIP() << "no system-call trap in this build";
  EXPECT_TRUE(threadRan);
  EXPECT_TRUE(blocked);
  EXPECT_FALSE(sigsysBlocked) << "the trap's own signal must stay deliverable";
  EXPECT_TRUE(unblockedAgain);
  EXPECT_EQ(empty.systemCalls, 0);
}

// A window's own figures (page faults) are read without going through the trap, so that watching
// a call costs no signal; a call of the watched code itself still does.
TEST(RealtimeTrap, AWindowItselfMakesNoTrappedCall) {
  long beforeEmpty = 0, afterEmpty = 0, afterCall = 0;
  pt::RealtimeWindow window;
  const bool installed = OnTrappedThread([&] {
    beforeEmpty = pt::TrappedSystemCalls();
    pt::BeginRealtimeWatch();
    pt::EndRealtimeWatch();
    afterEmpty = pt::TrappedSystemCalls();
    pt::BeginRealtimeWatch();
    syscall(SYS_getpid);
    pt::EndRealtimeWatch();
    afterCall = pt::TrappedSystemCalls();
    window = pt::LastRealtimeWindow();
  });
  if (!installed) GTEST_SKIP() << "no system-call trap in this build";
  EXPECT_EQ(afterEmpty, beforeEmpty);
  EXPECT_EQ(afterCall, afterEmpty + 1);
  EXPECT_EQ(window.systemCalls, 1);
}

// Page faults and allocations need no trap.
TEST(RealtimeTrap, WindowsCountPageFaultsAndAllocations) {
  constexpr std::size_t kPages = 64;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* memory = static_cast<unsigned char*>(mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(memory, MAP_FAILED);
  pt::BeginRealtimeWatch();
  for (std::size_t i = 0; i < kPages; ++i) memory[i * page] = 1;
  pt::EndRealtimeWatch();
  const pt::RealtimeWindow touched = pt::LastRealtimeWindow();
  EXPECT_GE(touched.minorFaults, static_cast<long>(kPages));
  // A fault the kernel or a sanitizer's runtime takes for its own bookkeeping may land in any one
  // window; touched pages that kept faulting would fault in every one.
  long leastFaults = -1;
  for (int attempt = 0; attempt < 5 && leastFaults != 0; ++attempt) {
    pt::BeginRealtimeWatch();
    for (std::size_t i = 0; i < kPages; ++i) memory[i * page] = static_cast<unsigned char>(2 + attempt);
    pt::EndRealtimeWatch();
    const long faults = pt::LastRealtimeWindow().minorFaults;
    leastFaults = leastFaults < 0 ? faults : std::min(leastFaults, faults);
  }
  EXPECT_EQ(leastFaults, 0) << "pages already touched fault no more";
  munmap(memory, kPages * page);

  pt::BeginRealtimeWatch();
  sink = std::malloc(100);
  std::free(sink);
  sink = new int(5);
  delete static_cast<int*>(sink);
  pt::EndRealtimeWatch();
  EXPECT_GE(pt::LastRealtimeWindow().allocations, 4);
  pt::BeginRealtimeWatch();
  pt::EndRealtimeWatch();
  EXPECT_EQ(pt::LastRealtimeWindow().allocations, 0);
}

}  // namespace

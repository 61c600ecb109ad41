// The effect's start and a rebuild under shrinking address-space limits: in a child process whose
// RLIMIT_AS leaves a little more room each time, the effect is started (Initialize, lock) with
// the 3D stage on (so that every build synthesises filters), plays, is locked again at another
// rate (a rebuild), plays and is released. Each step may fail with an HRESULT; no child may
// abort or crash, as FFTW's allocator did when it ran out of memory inside a build.
//
// Sanitizers reserve terabytes of address space for their shadow memory: there the test skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "integration_harness.h"

namespace {

using namespace integration;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

constexpr WORD kChannels = 2;
constexpr UINT32 kFrames = 480;
// Room above what the process holds when it forks: in 32 KB steps up to 4 MB, where the effect's
// own allocations and FFTW's meet the limit, then in 1 MB steps up to 68 MB, where the watchers'
// threads (8 MB of stack each) do.
std::vector<std::size_t> Rooms() {
  std::vector<std::size_t> rooms;
  for (std::size_t room = 0; room < (std::size_t{4} << 20); room += 32 * 1024) rooms.push_back(room);
  for (std::size_t room = std::size_t{4} << 20; room <= (std::size_t{68} << 20); room += std::size_t{1} << 20) {
    rooms.push_back(room);
  }
  return rooms;
}
// Only a hung child takes this long.
constexpr auto kChildTimeOut = std::chrono::seconds(120);

// What a child reports through its exit status.
enum ChildOutcome : int {
  kCompleted = 0,    // started, played, locked again, played
  kStartFailed = 1,  // the start answered with a failure
  kRelockFailed = 2, // the second lock answered with a failure
  kNotFinite = 3,    // a buffer came back with a sample that is not finite
};

// Address space the process maps now, in bytes.
std::size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

bool PlayFinite(EffectStream& effect, std::uint32_t seed) {
  SignalSource source(seed);
  std::vector<float> input(std::size_t{kFrames} * kChannels), output(input.size());
  for (int b = 0; b < 3; ++b) {
    source.Fill(input.data(), input.size());
    effect.Process(input.data(), output.data(), kFrames);
    for (float sample : output) {
      if (!std::isfinite(sample)) return false;
    }
  }
  return true;
}

// The child's whole run; the result is its exit status.
int RunEffect(const EndpointStores& stores) {
  EffectStream effect;
  if (effect.Start(stores, kChannels, 48000, kFrames, false) != S_OK) {
    effect.Release();
    return kStartFailed;
  }
  if (!PlayFinite(effect, 3)) return kNotFinite;
  effect.Unlock();
  if (effect.Lock(kChannels, 44100, kFrames, false) != S_OK) {
    effect.Release();
    return kRelockFailed;
  }
  if (!PlayFinite(effect, 4)) return kNotFinite;
  effect.Release();
  return kCompleted;
}

// Forks a child that runs the effect under an address-space limit of `limit` bytes; its exit
// status, or -signal when it died of a signal.
int RunUnderLimit(const EndpointStores& stores, std::size_t limit) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const rlimit space{limit, limit};
    if (setrlimit(RLIMIT_AS, &space) != 0) _exit(100);
    _exit(RunEffect(stores));
  }
  if (child < 0) return 101;
  const auto giveUp = std::chrono::steady_clock::now() + kChildTimeOut;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return 102;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(AddressSpaceTest, TheEffectStartsAndRebuildsOrFailsCleanlyUnderAnyLimit) {
  if (kUnderSanitizer) GTEST_SKIP() << "sanitizers reserve more address space than any limit here";
  ResetMachine(1);
  WriteSettings({1, 1, 1, 2, 0});  // 3D with a target curve: every build synthesises
  WriteDefaultPreset(MakePreset(0.5, 3, -1.0, 0.0));
  EndpointStores stores(0);
  // The module is loaded and registered (its stored wisdom makes the children's plans quick);
  // no effect ran yet, so a child finds no freed memory of one to reuse.

  const std::size_t base = MappedBytes();
  const std::vector<std::size_t> rooms = Rooms();
  int counts[3] = {};
  std::size_t firstCompleted = 0;
  bool completed = false;
  for (const std::size_t room : rooms) {
    const int outcome = RunUnderLimit(stores, base + room);
    ASSERT_TRUE(outcome >= kCompleted && outcome <= kRelockFailed)
        << "with " << room / 1024 << " KB of room the child "
        << (outcome < 0 ? "died of signal " + std::to_string(-outcome) : "ended with status " + std::to_string(outcome));
    ++counts[outcome];
    if (outcome == kCompleted && !completed) firstCompleted = room;
    completed = completed || outcome == kCompleted;
  }
  std::printf("address space: %zu limits from %zu MB mapped up to 68 MB more: %d started and rebuilt, %d failed to "
              "start, %d failed the rebuild's lock; the first complete run had %zu KB of room\n",
              rooms.size(), base >> 20, counts[kCompleted], counts[kStartFailed], counts[kRelockFailed],
              firstCompleted / 1024);
  // The limits span the effect's needs: the tightest ones refuse it, the widest let it run.
  EXPECT_GT(counts[kStartFailed], 0);
  EXPECT_GT(counts[kCompleted], 0);
}

}  // namespace

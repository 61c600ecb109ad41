// Windows form of ThreadQuiescence. Windows does not say whether a waiting thread waits with a
// time limit, so "nothing left to do" is judged from what the effect's threads spend: none of
// them has used processor time, and none started or ended, for a whole settle window, which is
// twice the effect's quiet period (0.25 s). A change the effect has not taken yet falls inside
// that window: the apply thread takes it at most one quiet period after the write.
#include "tools/base/thread_quiescence.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <map>
#include <thread>

namespace tarvok {
namespace {

constexpr std::chrono::milliseconds kSettleWindow{500};
constexpr std::chrono::milliseconds kLookInterval{25};

// Each thread of this process that is not in `baseline`, with the processor time it has used.
std::map<long, unsigned long long> LookAtThreads(const std::set<long>& baseline) {
  std::map<long, unsigned long long> looks;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return looks;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    const long id = static_cast<long>(entry.th32ThreadID);
    if (baseline.count(id) != 0) continue;
    unsigned long long used = 0;
    if (HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
      FILETIME created, exited, kernel, user;
      if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
        used = (static_cast<unsigned long long>(kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime) +
               (static_cast<unsigned long long>(user.dwHighDateTime) << 32 | user.dwLowDateTime);
      }
      CloseHandle(thread);
    }
    looks[id] = used;
  }
  CloseHandle(snapshot);
  return looks;
}

std::set<long> CurrentThreads() {
  std::set<long> ids;
  for (const auto& [id, used] : LookAtThreads({})) ids.insert(id);
  return ids;
}

}  // namespace

ThreadQuiescence::ThreadQuiescence() {
  baseline = CurrentThreads();
  baseline.insert(static_cast<long>(GetCurrentThreadId()));
}

bool ThreadQuiescence::WaitUntilQuiet(std::chrono::milliseconds limit) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  auto last = LookAtThreads(baseline);
  auto stillSince = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(kLookInterval);
    auto look = LookAtThreads(baseline);
    const auto now = Clock::now();
    if (look != last) {
      last = std::move(look);
      stillSince = now;
    } else if (now - stillSince >= kSettleWindow) {
      return true;
    }
    if (now > deadline) return false;
  }
}

}  // namespace tarvok

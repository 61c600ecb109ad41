#include "tools/base/thread_quiescence.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace tarvok {
namespace {

constexpr const char* kTaskFolder = "/proc/self/task";

// What one look at a thread found.
struct ThreadLook {
  bool blockedForGood = false;  // asleep in futex() without a timeout
  long long switches = -1;      // voluntary + involuntary context switches after the look
};

bool ReadLine(const std::string& path, std::string* line) {
  std::ifstream in(path);
  return static_cast<bool>(std::getline(in, *line));
}

// The state letter of /proc/.../stat: after the closing parenthesis of the thread name.
char StateOf(const std::string& stat) {
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

bool InUntimedFutexWait(const std::string& syscallLine) {
  std::istringstream fields(syscallLine);
  long number = -1;
  if (!(fields >> number) || number != SYS_futex) return false;
  std::string address, operation, value, timeout;
  if (!(fields >> address >> operation >> value >> timeout)) return false;
  const unsigned long command = std::strtoul(operation.c_str(), nullptr, 16) & 0x7Fu;  // without the flags
  // FUTEX_WAIT, FUTEX_LOCK_PI, FUTEX_WAIT_BITSET, FUTEX_WAIT_REQUEUE_PI, FUTEX_LOCK_PI2
  const bool waits = command == 0 || command == 6 || command == 9 || command == 11 || command == 13;
  return waits && std::strtoul(timeout.c_str(), nullptr, 16) == 0;
}

long long ContextSwitches(const std::string& statusPath) {
  std::ifstream in(statusPath);
  std::string line;
  long long total = 0;
  int found = 0;
  while (std::getline(in, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      total += std::atoll(line.c_str() + line.find(':') + 1);
      ++found;
    }
  }
  return found == 2 ? total : -1;
}

std::set<long> CurrentThreads() {
  std::set<long> ids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kTaskFolder, error)) {
    ids.insert(std::atol(entry.path().filename().c_str()));
  }
  return ids;
}

// One look at every watched thread: the state first, the switch count after it.
std::map<long, ThreadLook> LookAtThreads(const std::set<long>& baseline) {
  std::map<long, ThreadLook> looks;
  const long self = static_cast<long>(::syscall(SYS_gettid));
  for (long id : CurrentThreads()) {
    if (id == self || baseline.count(id) != 0) continue;
    const std::string folder = std::string(kTaskFolder) + "/" + std::to_string(id);
    ThreadLook look;
    std::string stat, call;
    if (ReadLine(folder + "/stat", &stat) && ReadLine(folder + "/syscall", &call)) {
      look.blockedForGood = StateOf(stat) == 'S' && InUntimedFutexWait(call);
    }
    look.switches = ContextSwitches(folder + "/status");
    // A thread that ended between the listing and the look is simply gone.
    if (look.switches < 0 && !std::filesystem::exists(folder)) continue;
    looks[id] = look;
  }
  return looks;
}

bool AllBlocked(const std::map<long, ThreadLook>& looks) {
  for (const auto& [id, look] : looks) {
    if (!look.blockedForGood || look.switches < 0) return false;
  }
  return true;
}

bool SameSwitches(const std::map<long, ThreadLook>& a, const std::map<long, ThreadLook>& b) {
  if (a.size() != b.size()) return false;
  for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
    if (x->first != y->first || x->second.switches != y->second.switches) return false;
  }
  return true;
}

}  // namespace

ThreadQuiescence::ThreadQuiescence() {
  // A runtime may start a helper thread of its own with the process's first new thread (the
  // thread sanitizer does); starting one here first puts such a helper into the baseline.
  std::thread([] {}).join();
  baseline = CurrentThreads();
}

bool ThreadQuiescence::WaitUntilQuiet(std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Every watched thread was blocked for good from its first look to its second, and none was
    // switched out in between: so at the moment between the two passes all were blocked at once.
    const auto first = LookAtThreads(baseline);
    if (AllBlocked(first)) {
      const auto second = LookAtThreads(baseline);
      if (AllBlocked(second) && SameSwitches(first, second)) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace tarvok

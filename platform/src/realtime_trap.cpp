// What a watched (real-time) thread really does, seen from below the platform layer: every system
// call it makes (a seccomp filter in trap mode sends each one to a SIGSYS handler that counts it
// and then performs it), the page faults it takes (getrusage per thread) and the allocations it
// makes (the C allocator's entry points, or the sanitizer's allocator hooks in sanitizer builds).
//
// The filter stays on the thread for the rest of its life, so only threads made for running the
// real-time path install it. Every system call of such a thread, inside a watch or not, goes
// through the handler: it performs the call from one fixed instruction that the filter lets
// through. Only rt_sigreturn (the handler's own return), the thread calls (clone, clone3, fork,
// vfork, whose child could not start from inside a handler) and exit pass the filter directly;
// a real-time thread making any of those is caught by the platform's own watch. A signal mask
// change is applied to the mask the handler returns to, and never blocks SIGSYS.
//
// Sanitizer runtimes make system calls of their own (shadow memory, their allocator's pages):
// calls from inside a sanitizer runtime library are counted apart. Under ThreadSanitizer the
// trap is not installed at all: that runtime defers and wraps signal handlers.
#include "realtime_trap.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__linux__) && defined(__x86_64__)
#include <dlfcn.h>
#include <link.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARVOK_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TARVOK_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TARVOK_THREAD_SANITIZER 1
#endif
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVOK_THREAD_SANITIZER 1
#endif
#endif

namespace {

// Per thread; initial-exec so that the signal handler and the allocator may touch them.
#define TARVOK_TLS thread_local __attribute__((tls_model("initial-exec")))
TARVOK_TLS bool trapInstalled = false;
TARVOK_TLS bool counting = false;        // inside a watch window
TARVOK_TLS long windowSystemCalls = 0;
TARVOK_TLS long windowSanitizerCalls = 0;
TARVOK_TLS long windowAllocations = 0;
TARVOK_TLS long windowLastCall = -1;
TARVOK_TLS long trappedCalls = 0;        // calls through the handler in a window or not, but a sanitizer's

}  // namespace

namespace platform::detail {

void NoteAllocation() {
  if (counting) ++windowAllocations;
}

}  // namespace platform::detail

#if defined(__linux__) && defined(__x86_64__)

// The one instruction the filter lets through: a system call with the number and arguments in
// the C calling convention's registers. Its return address (the `ret` after `syscall`) is what the
// filter compares the caller's instruction pointer with.
extern "C" long tarvok_trap_escape(long number, long a1, long a2, long a3, long a4, long a5, long a6)
    __attribute__((visibility("hidden")));
extern "C" char tarvok_trap_escape_return[] __attribute__((visibility("hidden")));
asm(".pushsection .text\n"
    ".globl tarvok_trap_escape\n"
    ".hidden tarvok_trap_escape\n"
    ".globl tarvok_trap_escape_return\n"
    ".hidden tarvok_trap_escape_return\n"
    ".type tarvok_trap_escape, @function\n"
    "tarvok_trap_escape:\n"
    "  movq %rdi, %rax\n"
    "  movq %rsi, %rdi\n"
    "  movq %rdx, %rsi\n"
    "  movq %rcx, %rdx\n"
    "  movq %r8, %r10\n"
    "  movq %r9, %r8\n"
    "  movq 8(%rsp), %r9\n"
    "  syscall\n"
    "tarvok_trap_escape_return:\n"
    "  ret\n"
    ".size tarvok_trap_escape, .-tarvok_trap_escape\n"
    ".popsection\n");

namespace {

// Code ranges of sanitizer runtime libraries, found when the first trap is installed.
struct Range {
  std::uintptr_t begin, end;
};
constexpr int kMaxRanges = 16;
Range sanitizerRanges[kMaxRanges];
std::atomic<int> sanitizerRangeCount{0};

bool InSanitizer(std::uintptr_t address) {
  const int count = sanitizerRangeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (address >= sanitizerRanges[i].begin && address < sanitizerRanges[i].end) return true;
  }
  return false;
}

void FindSanitizerRanges() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) -> int {
        const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const char* base = std::strrchr(name, '/');
        base = base != nullptr ? base + 1 : name;
        const bool sanitizer = std::strncmp(base, "libasan", 7) == 0 || std::strncmp(base, "libtsan", 7) == 0 ||
                               std::strncmp(base, "libubsan", 8) == 0 || std::strncmp(base, "liblsan", 7) == 0;
        if (!sanitizer) return 0;
        for (int h = 0; h < info->dlpi_phnum; ++h) {
          const ElfW(Phdr)& header = info->dlpi_phdr[h];
          if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0) continue;
          const int at = sanitizerRangeCount.load();
          if (at >= kMaxRanges) return 1;
          sanitizerRanges[at] = {info->dlpi_addr + header.p_vaddr, info->dlpi_addr + header.p_vaddr + header.p_memsz};
          sanitizerRangeCount.store(at + 1, std::memory_order_release);
        }
        return 0;
      },
      nullptr);
}

void OnSystemCall(int, siginfo_t* info, void* raw) {
  auto* context = static_cast<ucontext_t*>(raw);
  greg_t* r = context->uc_mcontext.gregs;
  const long number = info->si_syscall;
  const bool sanitizer = InSanitizer(reinterpret_cast<std::uintptr_t>(info->si_call_addr));
  if (!sanitizer) ++trappedCalls;
  if (counting) {
    if (sanitizer) {
      ++windowSanitizerCalls;
    } else {
      ++windowSystemCalls;
      windowLastCall = number;
    }
  }
  if (number == SYS_rt_sigprocmask) {
    // The mask to change is the one the handler returns to.
    std::uint64_t* mask = reinterpret_cast<std::uint64_t*>(&context->uc_sigmask);
    const auto* set = reinterpret_cast<const std::uint64_t*>(r[REG_RSI]);
    auto* old = reinterpret_cast<std::uint64_t*>(r[REG_RDX]);
    const std::uint64_t before = *mask;
    if (set != nullptr) {
      switch (r[REG_RDI]) {
        case SIG_BLOCK: *mask |= *set; break;
        case SIG_UNBLOCK: *mask &= ~*set; break;
        case SIG_SETMASK: *mask = *set; break;
        default: r[REG_RAX] = -EINVAL; return;
      }
      *mask &= ~(std::uint64_t{1} << (SIGSYS - 1));
    }
    if (old != nullptr) *old = before;
    r[REG_RAX] = 0;
    return;
  }
  r[REG_RAX] = tarvok_trap_escape(number, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]);
}

[[maybe_unused]] bool InstallHandler() {
  static const bool installed = [] {
    FindSanitizerRanges();
    struct sigaction action {};
    action.sa_sigaction = OnSystemCall;
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGSYS, &action, nullptr) == 0;
  }();
  return installed;
}

}  // namespace

namespace platform::detail {

bool InstallSystemCallTrap() {
#if defined(TARVOK_THREAD_SANITIZER)
  return false;
#else
  if (trapInstalled) return true;
  if (!InstallHandler()) return false;
  const auto escape = reinterpret_cast<std::uintptr_t>(tarvok_trap_escape_return);
  const auto low = static_cast<std::uint32_t>(escape & 0xFFFFFFFFu);
  const auto high = static_cast<std::uint32_t>(escape >> 32);
  constexpr std::uint32_t kNumber = offsetof(seccomp_data, nr);
  constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
  constexpr std::uint32_t kIpLow = offsetof(seccomp_data, instruction_pointer);
  constexpr std::uint32_t kIpHigh = offsetof(seccomp_data, instruction_pointer) + 4;
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 7, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_vfork, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_exit_group, 1, 0),
      BPF_STMT(BPF_JMP | BPF_JA, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // Anything else passes only from the escape instruction.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIpHigh),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIpLow),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) return false;
  trapInstalled = true;
  return true;
#endif
}

}  // namespace platform::detail

#else

namespace platform::detail {

bool InstallSystemCallTrap() { return false; }

}  // namespace platform::detail

#endif

namespace platform::detail {

bool SystemCallTrapInstalled() { return trapInstalled; }
long TrappedSystemCalls() { return trappedCalls; }

namespace {

TARVOK_TLS long faultsAtStart[2] = {0, 0};
TARVOK_TLS platform::testing::RealtimeWindow lastWindow{};

void Faults(long* minor, long* major) {
#if defined(__linux__)
  rusage usage {};
#if defined(__x86_64__)
  // The window's own figures go straight through the escape instruction: a trapped call would
  // cost a signal delivery on every window, more than a short buffer's processing.
  if (trapInstalled) {
    tarvok_trap_escape(SYS_getrusage, RUSAGE_THREAD, reinterpret_cast<long>(&usage), 0, 0, 0, 0);
  } else {
    getrusage(RUSAGE_THREAD, &usage);
  }
#else
  getrusage(RUSAGE_THREAD, &usage);
#endif
  *minor = usage.ru_minflt;
  *major = usage.ru_majflt;
#else
  *minor = 0;
  *major = 0;
#endif
}

}  // namespace

void OpenRealtimeWindow() {
  Faults(&faultsAtStart[0], &faultsAtStart[1]);
  windowSystemCalls = 0;
  windowSanitizerCalls = 0;
  windowAllocations = 0;
  windowLastCall = -1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  counting = true;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void CloseRealtimeWindow() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  counting = false;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  long minor = 0, major = 0;
  Faults(&minor, &major);
  lastWindow.trapped = trapInstalled;
  lastWindow.systemCalls = windowSystemCalls;
  lastWindow.sanitizerSystemCalls = windowSanitizerCalls;
  lastWindow.lastSystemCall = windowLastCall;
  lastWindow.allocations = windowAllocations;
  lastWindow.minorFaults = minor - faultsAtStart[0];
  lastWindow.majorFaults = major - faultsAtStart[1];
}

platform::testing::RealtimeWindow LastRealtimeWindow() { return lastWindow; }

}  // namespace platform::detail

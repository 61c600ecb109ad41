// Internal: "fail the n-th call from now" counters for the creation of kernel objects, with the
// same semantics as the real-time allocator's (1 = the next call, 0 disarms).
#pragma once

#include <atomic>

namespace platform::detail {

class CreationFault {
 public:
  void Arm(long nth) { failAt.store(nth <= 0 ? 0 : calls.load() + nth); }
  // Counts one creation call; true when this call must fail.
  bool ShouldFail() {
    const long number = calls.fetch_add(1) + 1;
    long target = failAt.load();
    return target != 0 && number == target && failAt.compare_exchange_strong(target, 0);
  }

 private:
  std::atomic<long> calls{0};   // creation calls so far
  std::atomic<long> failAt{0};  // number of the call that fails, 0 none
};

}  // namespace platform::detail

// The result of an operation inside the signal-processing layer and the engine: success, or why
// nothing (or not everything) was done. Tests as true on success only.
#pragma once

#include <cstdint>

class Status {
 public:
  enum Code : uint8_t {
    kOk = 0,
    kOutOfMemory,       // a real-time allocation failed; what was made is returned
    kInvalidArgument,   // sizes or values the operation cannot work with; nothing was made
    kWrongState,        // called in a state where the operation means nothing; nothing changed
    kNumericalFailure,  // a formula broke down at a value (a zero divisor, the logarithm of a
                        // ratio that is not positive); what was written before it is kept
    // The filter synthesis's two numerical failures, kept apart because they fail on different
    // filters: the real cepstrum of the shaped spectrum came out complex (a spectral zero, NaN),
    // or the minimum-phase response did (or is not finite).
    kCepstrumNotReal,
    kResponseNotReal,
  };

  constexpr Status(Code code = kOk) : code(code) {}  // NOLINT: a code is a status
  // kOutOfMemory from a real-time allocation that failed with `error` (its HRESULT).
  static constexpr Status AllocationFailed(int32_t error) {
    Status status(kOutOfMemory);
    status.allocatorError = error;
    return status;
  }
  constexpr explicit operator bool() const { return code == kOk; }
  constexpr Code Value() const { return code; }
  // The failed allocation's HRESULT, 0 when the status does not come from one.
  constexpr int32_t AllocatorError() const { return allocatorError; }
  friend constexpr bool operator==(Status a, Status b) { return a.code == b.code; }

  // A few words for records and messages, e.g. "out of memory".
  constexpr const char* Text() const {
    switch (code) {
      case kOk: return "ok";
      case kOutOfMemory: return "out of memory";
      case kInvalidArgument: return "invalid argument";
      case kWrongState: return "wrong state";
      case kNumericalFailure: return "numerical failure";
      case kCepstrumNotReal: return "cepstrum not real";
      case kResponseNotReal: return "response not real";
    }
    return "unknown status";
  }

 private:
  Code code;                   // what happened
  int32_t allocatorError = 0;  // kOutOfMemory: the allocator's HRESULT, 0 when unknown
};

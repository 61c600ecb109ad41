// The result of an operation inside the signal-processing layer: success, or why nothing (or
// not everything) was done. Tests as true on success only.
#pragma once

#include <cstdint>

class Status {
 public:
  enum Code : uint8_t {
    kOk = 0,
    kOutOfMemory,      // a real-time allocation failed; what was made is returned
    kInvalidArgument,  // sizes or values the operation cannot work with; nothing was made
    kWrongState,       // called in a state where the operation means nothing; nothing changed
  };

  constexpr Status(Code code = kOk) : code(code) {}  // NOLINT: a code is a status
  constexpr explicit operator bool() const { return code == kOk; }
  constexpr Code Value() const { return code; }
  friend constexpr bool operator==(Status a, Status b) { return a.code == b.code; }

 private:
  Code code;  // what happened
};

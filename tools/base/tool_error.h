// The two ways a command ends badly: a usage error (exit status 2: the command line or an input
// the user named is not acceptable as given) and a failure (exit status 1: the work could not be
// done). Each carries one line for stderr that names the file and what is wrong.
#pragma once

#include <stdexcept>
#include <string>

#include "audio_engine/failure.h"

namespace tarvok {

class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// Failure (audio_engine/failure.h) is the other.

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace tarvok

// Work on the audio engine's side that could not be done: one line that names the file, the call
// or the key and what is wrong. The tool reports it and exits with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvok {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tarvok

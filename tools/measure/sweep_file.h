// tarvok sweep: the measurement signal written to a file, and the line that says what it is.
#pragma once

#include <string>

#include "tools/measure/sweep_signal.h"

namespace tarvok {

struct SweepFileRequest {
  std::string output;     // the file to write
  SweepShape shape;       // as given; its end is worked out from the rate unless toGiven
  bool toGiven = false;   // --to was given
  int channels = 1;       // each carrying the sweep
};

// Throws UsageError (a bad shape or channel count) before writing, Failure when the file cannot be written.
void WriteSweepFile(SweepFileRequest request);

}  // namespace tarvok

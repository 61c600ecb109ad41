/*
 * Completes and checks a sweep request, makes the signal once, writes a copy of it to each channel
 * and prints what was written.
 */
#include "tools/measure/sweep_file.h"

#include <algorithm>
#include <cstdio>

#include "tools/audio/whole_audio.h"
#include "tools/base/number_text.h"
#include "tools/base/tool_error.h"

namespace tarvok {

void WriteSweepFile(SweepFileRequest request) {
  // The default end must be set before the shape is checked, as the check covers it: 48000 Hz
  // gives 20000 Hz, since 0.45 x the rate is 21600, and 44100 Hz gives 19845 Hz.
  if (!request.toGiven) request.shape.toHz = std::min(20000.0, 0.45 * request.shape.sampleRate);
  CheckSweepShape(request.shape);
  // The count must be known to be positive before the cast to size_t below, where a negative one
  // would become huge.
  if (request.channels < 1 || request.channels > 8) throw UsageError("--channels " + std::to_string(request.channels) + ": must be 1 to 8");
  AudioColumns audio;
  audio.sampleRate = request.shape.sampleRate;
  audio.channels.assign(static_cast<size_t>(request.channels), MakeSweep(request.shape));
  WriteAudioColumns(request.output, audio);
  std::printf("%s: %s s sweep from %s to %s Hz at %s dBFS, %s s lead-in, %s s tail, %d Hz, %d channel%s\n",
              request.output.c_str(), NumberText(request.shape.seconds, "%g").c_str(),
              NumberText(request.shape.fromHz, "%g").c_str(), NumberText(request.shape.toHz, "%g").c_str(),
              NumberText(request.shape.levelDb, "%g").c_str(), NumberText(request.shape.leadSeconds, "%g").c_str(),
              NumberText(request.shape.tailSeconds, "%g").c_str(), request.shape.sampleRate, request.channels,
              request.channels == 1 ? "" : "s");
}

}  // namespace tarvok

/*
 * Turns one request into a response file on disk and a printed report: the window options are
 * checked first, then the sweep is read whole and the recording as a stream.
 */
#include "tools/measure/impulse_file.h"

#include "tools/audio/audio_file.h"
#include "tools/audio/whole_audio.h"
#include "tools/base/tool_error.h"
#include "tools/measure/impulse_report.h"

namespace tarvok {

void WriteImpulseFile(const ImpulseFileRequest& request) {
  ImpulseOptions options = request.options;
  // The request's millisecond values replace whatever window its options held, and a bad one
  // throws before any file is opened.
  SetImpulseWindow(request.windowMs, request.preMs, &options);
  const AudioColumns sweep = ReadAudioColumns(request.sweep);
  AudioReader recording(request.recording);
  const ImpulseResult result = [&] {
    try {
      return ExtractImpulse(recording, sweep, request.sweep, options);
    } catch (const Failure&) {
      // What the extraction makes of a NaN is not the reason: the samples are.
      recording.Scan().RefuseNonFinite(request.recording, "no response can be measured through them (record again)");
      throw;
    }
  }();
  // An extraction that succeeded can still have met such samples, so they are refused before the
  // output is written.
  recording.Scan().RefuseNonFinite(request.recording, "no response can be measured through them (record again)");
  WriteAudioColumns(request.output, result.response);
  PrintImpulseReport(request.output, request.recording, result, request.windowMs);
}

}  // namespace tarvok

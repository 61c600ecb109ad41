// tarvok render: one audio file through the effect as the audio engine would run it, and what
// happened on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/audio/sample_scan.h"
#include "tools/machine/setting_change.h"
#include "tools/machine/stage_report.h"
#include "tools/render/realtime_thread.h"
#include "tools/render/signal_stats.h"
#include "tools/render/stage_levels.h"

namespace tarvok {

struct RenderOptions {
  std::string input;                    // any file libsndfile reads
  std::string output;                   // file, "-" for standard output, a FIFO or a device
  std::string format;                   // --format; empty: from the output's extension
  std::string bits;                     // --bits; empty: 32-bit float (24-bit for FLAC)
  bool noDither = false;                // integer output rounded without TPDF dither
  bool tail = false;                    // keep the filter's and the effect's tail after the input
  std::string registry;                 // machine file; empty: the default machine
  std::string endpoint;                 // endpoint GUID; empty: the first active render endpoint
  std::string module;                   // module path override; empty: the usual one
  int64_t bufferFrames = 0;             // maximum frames per buffer; 0: 10 ms of frames
  bool inPlace = false;                 // one buffer for both connections
  bool raw = false;                     // keep the effect's latency in the output
  bool progress = true;                 // a progress bar on a terminal for long files
  bool stageLevels = false;             // measure the level between the stages (else only after a clip)
  std::vector<SettingChange> initial;   // --set: written before the effect starts
  std::vector<SettingChange> changes;   // --at, in command-line order
};

// The longest tail --tail keeps beyond the input: the filter's length plus the latency.
inline constexpr int64_t kLongestTailFilterFrames = 1024;

// An applied --at change, where it landed.
struct AppliedChange {
  SettingChange change;   // what was written
  int64_t outputFrame;    // first frame of the output it can affect
  int64_t streamFrame;    // frames the effect had processed when it was written
};

struct RenderSummary {
  std::string input, output, machine, endpoint, module;
  std::string fileFormat;        // how the input stores its samples
  std::string outputFormat;      // how the output stores them
  std::string offeredFormat;     // what was offered to the effect
  std::string negotiatedFormat;  // what the effect accepted
  bool formatChanged = false;    // the effect suggested another format
  int channels = 0;
  int sampleRate = 0;
  int64_t inputFrames = 0;       // frames read from the input
  bool inputEndedEarly = false;  // the data ended before the length its header claims
  int64_t inputClaimedFrames = -1;  // that length; -1 when the header states none (a stream's)
  int64_t outputFrames = 0;      // frames written
  int64_t tailFrames = 0;        // of those, after the input's end (--tail)
  bool tail = false;
  int64_t clipped = 0;           // samples that did not fit the output's format
  int64_t streamFrames = 0;      // frames the effect processed (input plus flushed silence)
  int64_t buffers = 0;           // APOProcess calls
  int64_t bufferFrames = 0;      // maximum frames per buffer
  bool inPlace = false;
  bool raw = false;
  int64_t latencyFrames = 0;
  int64_t latencyHns = 0;        // GetLatency in 100 ns
  StageReport stagesAtStart;
  StageReport stagesAtEnd;
  std::vector<SettingChange> initial;  // --set, before the stream started
  std::vector<AppliedChange> changes;
  std::vector<std::string> warnings;   // what the user may not expect the effect to do, one line each
  SignalStats in, out;
  SampleScan inputScan;          // the input's NaN, infinite and beyond-full-scale samples
  StageLevels stageLevels;       // the level between the stages, when more than the filters run
  double processSeconds = 0;     // time spent inside APOProcess
  double wallSeconds = 0;        // the whole render, effect start to file written
  bool realtimeWatched = true;   // APOProcess was watched for forbidden calls
  long realtimeViolations = 0;   // forbidden calls made inside APOProcess
  std::string lastViolation;
  // What APOProcess did as the system saw it, on a thread that traps its system calls: the first
  // buffer (which may touch memory for the first time) and all the others.
  using RealtimeFigures = ApoProcessWindow;
  bool systemCallsTrapped = false;  // false: this build could not trap them, the counts are blind
  RealtimeFigures firstBuffer, laterBuffers;
  long lastSystemCall = -1;         // number of the last system call counted, or -1

  double AudioSeconds() const { return sampleRate > 0 ? static_cast<double>(streamFrames) / sampleRate : 0.0; }
  // Time inside APOProcess per second of audio processed (below 1: faster than real time).
  double RealTimeFactor() const { return AudioSeconds() > 0 ? processSeconds / AudioSeconds() : 0.0; }

  std::string Text() const;
  std::string Json() const;
};

// Runs the render; throws UsageError or Failure. OUT exists only when it returns.
RenderSummary Render(const RenderOptions& options);

}  // namespace tarvok

#include "tools/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/com.h"
#include "platform/testing.h"
#include "tools/audio_file.h"
#include "tools/default_machine.h"
#include "tools/effect_module.h"
#include "tools/emulated_stream.h"
#include "tools/machine.h"
#include "tools/module_path.h"
#include "tools/media_type.h"
#include "tools/progress_bar.h"
#include "tools/realtime_thread.h"
#include "tools/registry_access.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kLargestBuffer = 1 << 20;     // frames; far beyond any engine period
constexpr double kProgressAfterSeconds = 20.0;  // shorter files render before a bar helps
constexpr int64_t kUnknownLength = INT64_MAX / 4;  // a stream's length until it ends


std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", value);
  return text;
}

std::string LengthProblem(const SettingChange& change, const std::string& input, int64_t frames, int rate) {
  return "--at " + Seconds(change.seconds) + " " + change.name + ": " + input + " is only " +
         Seconds(static_cast<double>(frames) / rate) + " s long";
}

// Makes sure the effect will be watching the keys the changes go to once it starts.
void PrepareChangeKeys(const std::vector<SettingChange>& changes, const WideString& endpoint,
                       const std::string& machine) {
  for (const SettingChange& change : changes) {
    const WideString path = ChangeKeyPath(change, endpoint);
    if (KeyExists(HKEY_LOCAL_MACHINE, path)) continue;
    if (change.endpointValue) {
      // An empty FxProperties key would itself change the effect (an absent speaker mode reads 0).
      throw Failure(machine + ": the endpoint has no FxProperties key, so the effect cannot watch " + change.name);
    }
    // An empty settings key leaves every setting at its default, as a missing one does; the
    // effect watches it only if it exists when the effect starts.
    RegistryKey::CreateForWriting(HKEY_LOCAL_MACHINE, path);
  }
}

}  // namespace

RenderSummary Render(const RenderOptions& options) {
  RenderSummary summary;
  summary.input = options.input;
  summary.output = options.output;
  summary.inPlace = options.inPlace;
  summary.raw = options.raw;
  FloatOutputFormat(options.output);  // a usage error before any work
  if (options.bufferFrames < 0 || options.bufferFrames > kLargestBuffer) {
    throw UsageError("--buffer-frames " + std::to_string(options.bufferFrames) + ": must be 1 to " +
                     std::to_string(kLargestBuffer));
  }
  for (const SettingChange& change : options.changes) {
    if (!(change.seconds >= 0)) throw UsageError("--at " + std::to_string(change.seconds) + ": the time must be 0 or later");
  }

  AudioReader reader(options.input);
  summary.channels = reader.Channels();
  summary.sampleRate = reader.SampleRate();
  // The header's length only plans the work: reading goes on to the real end of the data. A
  // stream's length is not known until it ends (nothing checks its header's claim).
  const bool lengthKnown = !reader.IsStream() && !reader.LengthUnknown();
  int64_t inputLength = lengthKnown ? reader.Frames() : kUnknownLength;
  summary.inputFrames = reader.Frames();
  summary.fileFormat = reader.ContainerName() + ", " + reader.Encoding().name;
  const int64_t bufferFrames = options.bufferFrames > 0 ? options.bufferFrames : std::max(1, reader.SampleRate() / 100);
  summary.bufferFrames = bufferFrames;

  // Where each change lands in the output, checked before any work starts.
  // (A stream's are checked once it has ended.)
  std::vector<AppliedChange> changes;
  for (const SettingChange& change : options.changes) {
    const int64_t frame = std::llround(change.seconds * reader.SampleRate());
    if (lengthKnown && frame >= inputLength) {
      throw UsageError(LengthProblem(change, options.input, inputLength, reader.SampleRate()));
    }
    changes.push_back({change, frame, 0});
  }

  std::optional<ChangeApplier> applier;  // only when there are changes to apply
  const auto started = Clock::now();
  // Made before the effect exists, so that the change applier counts it among the tool's threads.
  RealtimeThread audioThread;
  summary.systemCallsTrapped = audioThread.Trapped();

  EffectModule module(ResolveModulePath(options.module));
  summary.module = module.Path();
  if (options.registry.empty()) {
    summary.machine = "default machine";
    BuildDefaultMachine(module);
  } else {
    summary.machine = options.registry;
    LoadMachineFile(options.registry);
    module.Register();
  }
  const WideString endpoint = ChooseEndpoint(options.endpoint, summary.machine);
  summary.endpoint = platform::Utf16ToUtf8(endpoint);
  if (!changes.empty()) {
    PrepareChangeKeys(options.changes, endpoint, summary.machine);
    // Before the effect exists: its threads are told apart from the tool's by being new.
    applier.emplace(endpoint);
  }
  summary.stagesAtStart = ReportStages(endpoint, static_cast<uint32_t>(reader.SampleRate()), reader.Channels());

  EmulatedStream stream(endpoint);
  const NegotiatedFormat format =
      stream.Negotiate(reader.Channels(), reader.SampleRate(), reader.Encoding().isFloat, reader.Encoding().bits);
  summary.offeredFormat = DescribeFormat(format.requested);
  summary.negotiatedFormat = DescribeFormat(format.accepted);
  summary.formatChanged = format.changed;
  stream.Lock(static_cast<uint32_t>(bufferFrames), options.inPlace);
  summary.latencyHns = stream.Latency();
  summary.latencyFrames = stream.LatencyFrames();
  const int64_t skip = options.raw ? 0 : summary.latencyFrames;
  int64_t streamLength = inputLength + skip;  // aligned: flushed with silence
  for (AppliedChange& applied : changes) applied.streamFrame = applied.outputFrame + skip;
  std::stable_sort(changes.begin(), changes.end(),
                   [](const AppliedChange& a, const AppliedChange& b) { return a.streamFrame < b.streamFrame; });

  FloatAudioWriter writer(options.output, reader.SampleRate(), reader.Channels());
  ProgressBar progress("render", streamLength,
                       options.progress && lengthKnown && inputLength > kProgressAfterSeconds * reader.SampleRate());
  if (applier) applier->Settle("once the effect had started");
  platform::testing::ResetRealtimeViolations();

  const int channels = reader.Channels();
  int64_t position = 0;  // frames handed to the effect
  int64_t consumed = 0;  // frames read from the input
  size_t next = 0;       // next change to apply
  Clock::duration inside{};
  while (position < streamLength) {
    while (next < changes.size() && changes[next].streamFrame <= position) applier->Apply(changes[next++].change);
    int64_t frames = std::min(bufferFrames, streamLength - position);
    // A change lands exactly on its frame: the buffer before it ends there.
    if (next < changes.size()) frames = std::min(frames, changes[next].streamFrame - position);

    float* input = stream.Input();
    const int64_t wanted = std::min(frames, inputLength - consumed);
    const int64_t got = wanted > 0 ? reader.Read(input, wanted) : 0;
    if (got < wanted) {
      // The real end of the data: the stream ends a latency's flush after it.
      inputLength = consumed + got;
      streamLength = inputLength + skip;
      frames = std::min(frames, streamLength - position);
      if (frames <= 0) break;
    }
    std::fill(input + got * channels, input + frames * channels, 0.0f);
    summary.in.Add(input, got * channels);
    consumed += got;

    const float* output = nullptr;
    platform::testing::RealtimeWindow window;
    Clock::duration took{};
    audioThread.Run([&] {
      const auto before = Clock::now();
      output = stream.Process(static_cast<uint32_t>(frames));
      took = Clock::now() - before;
      window = platform::testing::LastRealtimeWindow();
    });
    inside += took;
    RenderSummary::RealtimeFigures& figures = summary.buffers == 0 ? summary.firstBuffer : summary.laterBuffers;
    figures.systemCalls += window.systemCalls;
    figures.sanitizerSystemCalls += window.sanitizerSystemCalls;
    figures.allocations += window.allocations;
    figures.minorFaults += window.minorFaults;
    figures.majorFaults += window.majorFaults;
    if (window.lastSystemCall >= 0) summary.lastSystemCall = window.lastSystemCall;

    // The first `skip` frames of the stream are the effect's latency; what follows lines up with
    // the input, and only the input's length is kept.
    const int64_t first = std::clamp<int64_t>(skip - position, 0, frames);
    const int64_t keep = std::min(frames - first, inputLength - summary.outputFrames);
    if (keep > 0) {
      writer.Write(output + first * channels, keep);
      summary.out.Add(output + first * channels, keep * channels);
      summary.outputFrames += keep;
    }
    position += frames;
    ++summary.buffers;
    progress.Update(position);
  }
  progress.Finish();
  summary.inputFrames = inputLength;
  summary.inputEndedEarly = reader.EndedEarly();
  summary.inputClaimedFrames = reader.LengthUnknown() ? -1 : reader.Frames();
  for (const AppliedChange& applied : changes) {
    if (applied.outputFrame >= inputLength) {
      throw UsageError(LengthProblem(applied.change, options.input, inputLength, reader.SampleRate()));
    }
  }
  summary.realtimeViolations = platform::testing::RealtimeViolations();
  summary.lastViolation = platform::testing::LastRealtimeViolation();
  stream.Unlock();
  writer.Commit();

  summary.streamFrames = position;
  summary.processSeconds = std::chrono::duration<double>(inside).count();
  summary.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  summary.changes = changes;
  summary.stagesAtEnd = ReportStages(endpoint, static_cast<uint32_t>(reader.SampleRate()), reader.Channels());
  return summary;
}

}  // namespace tarvok

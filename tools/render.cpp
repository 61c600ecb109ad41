#include "tools/render.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "audio_engine/effect_module.h"
#include "audio_engine/emulated_stream.h"
#include "audio_engine/media_type.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "platform/testing.h"
#include "tools/audio_file.h"
#include "tools/audio_output.h"
#include "tools/default_machine.h"
#include "tools/interruption.h"
#include "tools/machine.h"
#include "tools/module_path.h"
#include "tools/progress_bar.h"
#include "tools/realtime_thread.h"
#include "tools/render_warnings.h"
#include "tools/tool_error.h"

namespace tarvok {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kLargestBuffer = 1 << 20;     // frames; far beyond any engine period
constexpr double kProgressAfterSeconds = 20.0;  // shorter files render before a bar helps
constexpr float kTailFloor = 1e-6f;             // -120 dBFS: the tail has decayed below it
constexpr int64_t kUnknownLength = INT64_MAX / 4;  // a stream's length until it ends

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f", value);
  return text;
}

// As the user would have written it: no trailing zeros.
std::string ShortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", value);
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

// Writes the --set values before the effect starts: it reads them as the machine's own.
void ApplyInitialSettings(const std::vector<SettingChange>& settings, const WideString& endpoint) {
  for (const SettingChange& setting : settings) {
    WriteDword(HKEY_LOCAL_MACHINE, ChangeKeyPath(setting, endpoint), setting.valueName, setting.value);
  }
}

// The frames after which the tail holds nothing at or above -120 dBFS.
int64_t AudibleTail(const std::vector<float>& tail, int channels) {
  for (int64_t i = static_cast<int64_t>(tail.size()) - 1; i >= 0; --i) {
    if (std::fabs(tail[static_cast<size_t>(i)]) >= kTailFloor) return i / channels + 1;
  }
  return 0;
}

}  // namespace

RenderSummary Render(const RenderOptions& options) {
  RenderSummary summary;
  summary.input = options.input;
  summary.output = options.output;
  summary.inPlace = options.inPlace;
  summary.raw = options.raw;
  summary.tail = options.tail;
  summary.initial = options.initial;
  const OutputFormat outputFormat = ChooseOutputFormat(options.output, options.format, options.bits, options.noDither);
  summary.outputFormat = outputFormat.Describe();
  if (options.bufferFrames < 0 || options.bufferFrames > kLargestBuffer) {
    throw UsageError("--buffer-frames " + std::to_string(options.bufferFrames) + ": must be 1 to " +
                     std::to_string(kLargestBuffer));
  }
  for (const SettingChange& change : options.changes) {
    if (!(change.seconds >= 0)) throw UsageError("--at " + ShortNumber(change.seconds) + ": the time must be 0 or later");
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
#if defined(_WIN32)
    summary.machine = MachineName(options.registry);
    // The system's registration stays as it is: a module other than the registered one is used
    // straight from its file (below), as COM would use the registered one.
#else
    summary.machine = "default machine";
    BuildDefaultMachine(module);
#endif
  } else {
    summary.machine = options.registry;
    LoadMachineFile(options.registry);
    module.Register();
  }
  const WideString endpoint = ChooseEndpoint(options.endpoint, summary.machine);
  summary.endpoint = platform::Utf16ToUtf8(endpoint);
  ApplyInitialSettings(options.initial, endpoint);
  if (!changes.empty()) {
    PrepareChangeKeys(options.changes, endpoint, summary.machine);
    // Before the effect exists: its threads are told apart from the tool's by being new.
    applier.emplace(endpoint);
  }
  summary.stagesAtStart = ReportStages(endpoint, static_cast<uint32_t>(reader.SampleRate()), reader.Channels());
  summary.warnings =
      StreamWarnings(endpoint, static_cast<uint32_t>(reader.SampleRate()), reader.Channels(), summary.stagesAtStart);
  StopIfInterrupted();

  EmulatedStream stream(endpoint, kOwnRegistry && !module.IsTheRegisteredModule() ? &module : nullptr);
  const NegotiatedFormat format =
      stream.Negotiate(reader.Channels(), reader.SampleRate(), reader.Encoding().isFloat, reader.Encoding().bits);
  summary.offeredFormat = DescribeFormat(format.requested);
  summary.negotiatedFormat = DescribeFormat(format.accepted);
  summary.formatChanged = format.changed;
  stream.Lock(static_cast<uint32_t>(bufferFrames), options.inPlace);
  summary.latencyHns = stream.Latency();
  summary.latencyFrames = stream.LatencyFrames();
  const int64_t skip = options.raw ? 0 : summary.latencyFrames;
  // The tail: what the filter (1024 taps) and the effect's latency let out after the input.
  const int64_t tailLimit = options.tail ? kLongestTailFilterFrames + summary.latencyFrames : 0;
  int64_t streamLength = inputLength + skip + tailLimit;  // flushed with silence
  for (AppliedChange& applied : changes) applied.streamFrame = applied.outputFrame + skip;
  std::stable_sort(changes.begin(), changes.end(),
                   [](const AppliedChange& a, const AppliedChange& b) { return a.streamFrame < b.streamFrame; });

  AudioOutput writer(options.output, outputFormat, reader.SampleRate(), reader.Channels(), reader.ChannelMap());
  summary.output = writer.Name();
  ProgressBar progress("render", streamLength,
                       options.progress && lengthKnown && inputLength > kProgressAfterSeconds * reader.SampleRate());
  if (applier) applier->Settle("once the effect had started");
#if !defined(_WIN32)
  platform::testing::ResetRealtimeViolations();
#endif

  const int channels = reader.Channels();
  int64_t position = 0;  // frames handed to the effect
  int64_t consumed = 0;  // frames read from the input
  size_t next = 0;       // next change to apply
  Clock::duration inside{};
  std::vector<float> tail;  // output after the input's end, trimmed once the stream is done
  while (position < streamLength) {
    StopIfInterrupted();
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
      streamLength = inputLength + skip + tailLimit;
      frames = std::min(frames, streamLength - position);
      if (frames <= 0) break;
    }
    std::fill(input + got * channels, input + frames * channels, 0.0f);
    summary.in.Add(input, got * channels);
    consumed += got;

    const float* output = nullptr;
    ApoProcessWindow window;
    Clock::duration took{};
    audioThread.Run([&] {
      const auto before = Clock::now();
      output = stream.Process(static_cast<uint32_t>(frames));
      took = Clock::now() - before;
      window = LastApoProcessWindow();
    });
    inside += took;
    (summary.buffers == 0 ? summary.firstBuffer : summary.laterBuffers) += window;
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
    if (options.tail && frames - first > std::max<int64_t>(keep, 0)) {
      const float* after = output + (first + std::max<int64_t>(keep, 0)) * channels;
      tail.insert(tail.end(), after, output + frames * channels);
    }
    position += frames;
    ++summary.buffers;
    progress.Update(position);
  }
  summary.tailFrames = AudibleTail(tail, channels);
  if (summary.tailFrames > 0) {
    writer.Write(tail.data(), summary.tailFrames);
    summary.out.Add(tail.data(), summary.tailFrames * channels);
    summary.outputFrames += summary.tailFrames;
  }
  StopIfInterrupted();
  progress.Finish();
  summary.inputFrames = inputLength;
  summary.inputEndedEarly = reader.EndedEarly();
  summary.inputClaimedFrames = reader.LengthUnknown() ? -1 : reader.Frames();
  if (summary.inputEndedEarly) {
    summary.warnings.push_back((summary.input == "-" ? std::string("standard input") : summary.input) + ": the data ended after " + std::to_string(inputLength) +
                               " frames; the header claims " + std::to_string(summary.inputClaimedFrames));
  }
  for (const AppliedChange& applied : changes) {
    if (applied.outputFrame >= inputLength) {
      throw UsageError(LengthProblem(applied.change, options.input, inputLength, reader.SampleRate()));
    }
  }
#if defined(_WIN32)
  summary.realtimeWatched = false;  // the watch is the stand-in's
#else
  summary.realtimeViolations = platform::testing::RealtimeViolations();
  summary.lastViolation = platform::testing::LastRealtimeViolation();
#endif
  stream.Unlock();
  writer.Commit();
  summary.clipped = writer.Clipped();
  if (summary.clipped > 0) {
    summary.warnings.push_back(
        outputFormat.bits == 0
            ? std::to_string(summary.clipped) + " samples beyond -1.0..1.0 in the float output: players clip them"
            : std::to_string(summary.clipped) + " samples clipped in the " + std::to_string(outputFormat.bits) +
                  "-bit output: lower the level, or write --bits float");
  }

  summary.streamFrames = position;
  summary.processSeconds = std::chrono::duration<double>(inside).count();
  summary.wallSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  summary.changes = changes;
  summary.stagesAtEnd = ReportStages(endpoint, static_cast<uint32_t>(reader.SampleRate()), reader.Channels());
  return summary;
}

}  // namespace tarvok

#include "tools/render/render.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "audio_engine/effect_module.h"
#include "audio_engine/emulated_stream.h"
#include "audio_engine/media_type.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "platform/testing.h"
#include "tools/audio/audio_file.h"
#include "tools/audio/audio_output.h"
#include "tools/base/interruption.h"
#include "tools/base/progress_bar.h"
#include "tools/base/tool_error.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_session.h"
#include "tools/machine/render_warnings.h"
#include "tools/render/realtime_thread.h"

namespace tarvok {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kLargestBuffer = 1 << 20;     // frames; far beyond any engine period
constexpr double kProgressAfterSeconds = 20.0;  // shorter files render before a bar helps
constexpr float kTailFloor = 1e-6f;             // -120 dBFS: the tail has decayed below it
constexpr int64_t kUnknownLength = INT64_MAX / 4;  // a stream's length until it ends

// How messages name the input.
std::string InputName(const std::string& input) { return input == "-" ? std::string("standard input") : input; }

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
      // An empty effect property store key would itself change the effect (an absent speaker mode reads 0).
      throw Failure(machine + ": the endpoint has no " + kEndpointFxPropertiesKeyName.Text() +
                    " key, so the effect cannot watch " + change.name);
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
// Samples (all channels) read ahead in one batch of buffers; a batch holds at least one buffer.
constexpr int64_t kBatchSamples = 1 << 17;

// One buffer of a batch: its length, and what the real-time thread saw while processing it.
struct BufferRecord {
  int64_t frames = 0;
  Clock::duration took{};
  ApoProcessWindow window;
};

// Consecutive buffers of the stream: input read ahead, output kept until it is written.
struct Batch {
  std::vector<float> input, output;  // the buffers' frames one after the other, interleaved
  std::vector<BufferRecord> buffers;  // empty: the stream has ended
  int64_t start = 0;                  // stream frame of the first buffer
  int64_t frames = 0;                 // frames of all buffers
  size_t changesBefore = 0;           // the changes up to this index are applied before it
};

int64_t AudibleTail(const std::vector<float>& tail, int channels) {
  for (int64_t i = static_cast<int64_t>(tail.size()) - 1; i >= 0; --i) {
    if (std::fabs(tail[static_cast<size_t>(i)]) >= kTailFloor) return i / channels + 1;
  }
  return 0;
}

// One render, step by step in the order they run. The members are made in that order too and so
// undone in reverse: the writer, the stream before the module it came from, the real-time
// thread, the reader.
class RenderRun {
 public:
  explicit RenderRun(const RenderOptions& options);
  RenderSummary Run();

 private:
  void OpenInput();
  void OpenMachine();
  void StartStream();
  void Stream();
  void PlanBatch(Batch& batch);
  void WriteBatch(const Batch& batch);
  void Finish();

  const RenderOptions& options;
  RenderSummary summary;
  const OutputFormat outputFormat;
  std::optional<AudioReader> reader;
  bool lengthKnown = false;
  int64_t inputLength = 0;   // the input's frames, as far as they are known
  int64_t bufferFrames = 0;
  int channels = 0;
  std::vector<AppliedChange> changes;
  std::optional<ChangeApplier> applier;  // only when there are changes to apply
  Clock::time_point started;
  std::optional<RealtimeThread> audioThread;
  std::optional<MachineSession> machine;
  std::optional<EmulatedStream> stream;
  int64_t skip = 0;          // the effect's latency, cut from the output's start unless --raw
  int64_t tailLimit = 0;     // the longest tail kept after the input
  int64_t streamLength = 0;  // frames the effect processes: the input, then silence
  std::optional<AudioOutput> writer;
  std::optional<ProgressBar> progress;
  // The stream's progress through the batches.
  int64_t batchFrames = 0;
  int64_t planned = 0;   // stream frames read into batches
  int64_t consumed = 0;  // frames read from the input
  size_t due = 0;        // first change not yet planned for
  Clock::duration inside{};
  std::vector<float> tail;  // output after the input's end, trimmed once the stream is done
};

RenderRun::RenderRun(const RenderOptions& options)
    : options(options),
      outputFormat(ChooseOutputFormat(options.output, options.format, options.bits, options.noDither)) {
  summary.input = options.input;
  summary.output = options.output;
  summary.inPlace = options.inPlace;
  summary.raw = options.raw;
  summary.tail = options.tail;
  summary.initial = options.initial;
  summary.outputFormat = outputFormat.Describe();
  if (options.bufferFrames < 0 || options.bufferFrames > kLargestBuffer) {
    throw UsageError("--buffer-frames " + std::to_string(options.bufferFrames) + ": must be 1 to " +
                     std::to_string(kLargestBuffer));
  }
  for (const SettingChange& change : options.changes) {
    if (!(change.seconds >= 0)) throw UsageError("--at " + ShortNumber(change.seconds) + ": the time must be 0 or later");
  }
}

RenderSummary RenderRun::Run() {
  OpenInput();
  started = Clock::now();
  // Made before the effect exists, so that the change applier counts it among the tool's threads.
  audioThread.emplace();
  summary.systemCallsTrapped = audioThread->Trapped();
  OpenMachine();
  StopIfInterrupted();
  StartStream();
  Stream();
  Finish();
  return summary;
}

// The input, and where each change lands in the output, checked before any work starts (a
// stream's once it has ended).
void RenderRun::OpenInput() {
  reader.emplace(options.input);
  summary.channels = reader->Channels();
  summary.sampleRate = reader->SampleRate();
  channels = reader->Channels();
  // The header's length only plans the work: reading goes on to the real end of the data. A
  // stream's length is not known until it ends (nothing checks its header's claim).
  lengthKnown = !reader->IsStream() && !reader->LengthUnknown();
  inputLength = lengthKnown ? reader->Frames() : kUnknownLength;
  summary.inputFrames = reader->Frames();
  summary.fileFormat = reader->ContainerName() + ", " + reader->Encoding().name;
  bufferFrames = options.bufferFrames > 0 ? options.bufferFrames : std::max(1, reader->SampleRate() / 100);
  summary.bufferFrames = bufferFrames;
  for (const SettingChange& change : options.changes) {
    const int64_t frame = std::llround(change.seconds * reader->SampleRate());
    if (lengthKnown && frame >= inputLength) {
      throw UsageError(LengthProblem(change, options.input, inputLength, reader->SampleRate()));
    }
    changes.push_back({change, frame, 0});
  }
}

// The machine, the module on it and the endpoint; the settings written before the effect starts,
// and what the settings will make of the stream.
void RenderRun::OpenMachine() {
  machine.emplace(MachineRequest{options.registry, options.endpoint, options.module});
  summary.module = machine->Module().Path();
  summary.machine = machine->Name();
  const WideString& endpoint = machine->Endpoint();
  summary.endpoint = platform::Utf16ToUtf8(endpoint);
  ApplyInitialSettings(options.initial, endpoint);
  if (!changes.empty()) {
    PrepareChangeKeys(options.changes, endpoint, summary.machine);
    // Before the effect exists: its threads are told apart from the tool's by being new.
    applier.emplace(endpoint);
  }
  summary.stagesAtStart = ReportStages(endpoint, static_cast<uint32_t>(reader->SampleRate()), reader->Channels());
  summary.warnings = StreamWarnings(summary.stagesAtStart);
  if (!machine->WisdomWarning().empty()) summary.warnings.push_back(machine->WisdomWarning());
}

// The effect negotiates the input's format and locks for the buffers; the output is opened.
void RenderRun::StartStream() {
  const EffectModule& module = machine->Module();
  stream.emplace(machine->Endpoint(), kOwnRegistry && !module.IsTheRegisteredModule() ? &module : nullptr);
  const NegotiatedFormat format =
      stream->Negotiate(reader->Channels(), reader->SampleRate(), reader->Encoding().isFloat, reader->Encoding().bits);
  summary.offeredFormat = DescribeFormat(format.requested);
  summary.negotiatedFormat = DescribeFormat(format.accepted);
  summary.formatChanged = format.changed;
  stream->Lock(static_cast<uint32_t>(bufferFrames), options.inPlace);
  summary.latencyHns = stream->Latency();
  summary.latencyFrames = stream->LatencyFrames();
  skip = options.raw ? 0 : summary.latencyFrames;
  // The tail: what the filter (1024 taps) and the effect's latency let out after the input.
  tailLimit = options.tail ? kLongestTailFilterFrames + summary.latencyFrames : 0;
  streamLength = inputLength + skip + tailLimit;  // flushed with silence
  for (AppliedChange& applied : changes) applied.streamFrame = applied.outputFrame + skip;
  std::stable_sort(changes.begin(), changes.end(),
                   [](const AppliedChange& a, const AppliedChange& b) { return a.streamFrame < b.streamFrame; });

  writer.emplace(options.output, outputFormat, reader->SampleRate(), reader->Channels(), reader->ChannelMap());
  summary.output = writer->Name();
  progress.emplace("render", streamLength,
                   options.progress && lengthKnown && inputLength > kProgressAfterSeconds * reader->SampleRate());
  if (applier) applier->Settle("once the effect had started");
#if !defined(_WIN32)
  platform::testing::ResetRealtimeViolations();
#endif
}

// The stream runs in batches of buffers, each handed to the real-time thread at once: the tool
// reads the next batch and writes the last one while the effect processes this one, and the
// hand-over (a wait on each side, trapped on the real-time thread) comes once a batch, not once a
// buffer. A batch ends where a change is due: changes are applied between batches, with the
// effect idle, so each lands on its frame as it would between two buffers. A stream's batches
// hold one buffer: its reader waits for what the writer has not sent yet, and what has come in
// must go out meanwhile.
void RenderRun::Stream() {
  batchFrames = reader->IsStream() ? bufferFrames : std::max<int64_t>(bufferFrames, kBatchSamples / channels);
  const size_t batchSlots = static_cast<size_t>(batchFrames) * static_cast<size_t>(channels);
  std::array<Batch, 3> batches;  // read ahead, being processed, being written
  for (Batch& batch : batches) {
    batch.input.resize(batchSlots);
    batch.output.resize(batchSlots);
  }
  // On the real-time thread: every buffer of the batch through the effect.
  Batch* processing = nullptr;
  EmulatedStream& effect = *stream;
  const std::function<void()> process = [&] {
    int64_t at = 0;
    for (BufferRecord& buffer : processing->buffers) {
      const size_t offset = static_cast<size_t>(at * channels);
      const size_t count = static_cast<size_t>(buffer.frames * channels);
      std::copy_n(processing->input.data() + offset, count, effect.Input());
      const auto before = Clock::now();
      const float* output = effect.Process(static_cast<uint32_t>(buffer.frames));
      buffer.took = Clock::now() - before;
      buffer.window = LastApoProcessWindow();
      std::copy_n(output, count, processing->output.data() + offset);
      at += buffer.frames;
    }
  };
  // Whatever ends the stream early, the real-time thread is done with the batches first.
  struct Drain {
    RealtimeThread& thread;
    bool running = false;
    ~Drain() {
      if (!running) return;
      try {
        thread.Wait();
      } catch (...) {  // the exception already leaving this scope is the one reported
      }
    }
  } drain{*audioThread};
  size_t next = 0;  // next change to apply
  // Batch k is processed in slot k % 3 while batch k - 1 is written and batch k + 1 is read.
  StopIfInterrupted();
  PlanBatch(batches[0]);
  for (size_t k = 0;; ++k) {
    Batch& current = batches[k % 3];
    const bool running = !current.buffers.empty();
    if (running) {
      while (next < current.changesBefore) applier->Apply(changes[next++].change);
      processing = &current;
      audioThread->Start(process);
      drain.running = true;
    }
    if (k > 0) WriteBatch(batches[(k - 1) % 3]);
    if (!running) break;
    StopIfInterrupted();
    PlanBatch(batches[(k + 1) % 3]);
    drain.running = false;
    audioThread->Wait();
  }
}

// Fills `batch` with the buffers from `planned` on, reading their input; empty at the end.
void RenderRun::PlanBatch(Batch& batch) {
  batch.buffers.clear();
  batch.start = planned;
  batch.frames = 0;
  // The changes due at the batch's start are applied before it; none inside it.
  while (due < changes.size() && changes[due].streamFrame <= planned) ++due;
  batch.changesBefore = due;
  while (planned < streamLength && batch.frames < batchFrames) {
    int64_t frames = std::min({bufferFrames, streamLength - planned, batchFrames - batch.frames});
    if (!batch.buffers.empty() && frames < bufferFrames && planned + frames < streamLength) break;
    // A change lands exactly on its frame: the buffer before it ends there, and so does the batch.
    if (due < changes.size()) frames = std::min(frames, changes[due].streamFrame - planned);
    float* input = batch.input.data() + batch.frames * channels;
    const int64_t wanted = std::min(frames, inputLength - consumed);
    const int64_t got = wanted > 0 ? reader->Read(input, wanted) : 0;
    if (got < wanted) {
      // The real end of the data: the stream ends a latency's flush after it.
      inputLength = consumed + got;
      streamLength = inputLength + skip + tailLimit;
      frames = std::min(frames, streamLength - planned);
      if (frames <= 0) break;
    }
    std::fill(input + got * channels, input + frames * channels, 0.0f);
    summary.in.Add(input, got * channels);
    consumed += got;
    batch.buffers.push_back({frames, {}, {}});
    batch.frames += frames;
    planned += frames;
    if (due < changes.size() && changes[due].streamFrame <= planned) break;
  }
}

// On this thread: a processed batch's output written, its figures added up.
void RenderRun::WriteBatch(const Batch& batch) {
  int64_t position = batch.start;
  const float* output = batch.output.data();
  for (const BufferRecord& buffer : batch.buffers) {
    const int64_t frames = buffer.frames;
    inside += buffer.took;
    (summary.buffers == 0 ? summary.firstBuffer : summary.laterBuffers) += buffer.window;
    if (buffer.window.lastSystemCall >= 0) summary.lastSystemCall = buffer.window.lastSystemCall;
    // The first `skip` frames of the stream are the effect's latency; what follows lines up
    // with the input, and only the input's length is kept.
    const int64_t first = std::clamp<int64_t>(skip - position, 0, frames);
    const int64_t keep = std::min(frames - first, inputLength - summary.outputFrames);
    if (keep > 0) {
      writer->Write(output + first * channels, keep);
      summary.out.Add(output + first * channels, keep * channels);
      summary.outputFrames += keep;
    }
    if (options.tail && frames - first > std::max<int64_t>(keep, 0)) {
      const float* after = output + (first + std::max<int64_t>(keep, 0)) * channels;
      tail.insert(tail.end(), after, output + frames * channels);
    }
    output += frames * channels;
    position += frames;
    ++summary.buffers;
  }
  progress->Update(position);
}

// The tail, what the input turned out to be, the output committed, and the figures.
void RenderRun::Finish() {
  const int64_t position = planned;
  summary.tailFrames = AudibleTail(tail, channels);
  if (summary.tailFrames > 0) {
    writer->Write(tail.data(), summary.tailFrames);
    summary.out.Add(tail.data(), summary.tailFrames * channels);
    summary.outputFrames += summary.tailFrames;
  }
  StopIfInterrupted();
  progress->Finish();
  summary.inputFrames = inputLength;
  summary.inputEndedEarly = reader->EndedEarly();
  summary.inputClaimedFrames = reader->LengthUnknown() ? -1 : reader->Frames();
  if (summary.inputEndedEarly) {
    summary.warnings.push_back(InputName(summary.input) + ": the data ended after " + std::to_string(inputLength) +
                               " frames; the header claims " + std::to_string(summary.inputClaimedFrames));
  }
  summary.inputScan = reader->Scan();
  for (std::string line : {summary.inputScan.NonFiniteText(InputName(summary.input)),
                           summary.inputScan.OverFullScaleText(InputName(summary.input))}) {
    if (!line.empty()) summary.warnings.push_back(std::move(line));
  }
  for (const AppliedChange& applied : changes) {
    if (applied.outputFrame >= inputLength) {
      throw UsageError(LengthProblem(applied.change, options.input, inputLength, reader->SampleRate()));
    }
  }
#if defined(_WIN32)
  summary.realtimeWatched = false;  // the watch is the stand-in's
#else
  summary.realtimeViolations = platform::testing::RealtimeViolations();
  summary.lastViolation = platform::testing::LastRealtimeViolation();
#endif
  stream->Unlock();
  writer->Commit();
  summary.clipped = writer->Clipped();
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
  const WideString& endpoint = machine->Endpoint();
  summary.stagesAtEnd =
      ReportStages(endpoint, static_cast<uint32_t>(reader->SampleRate()), reader->Channels(), &summary.stagesAtStart);
  // Last: the extra renders that measure the level between the stages change the registry. They
  // double or triple the work, so they run when the output clipped (to show where) or on request.
  if (options.stageLevels || summary.clipped > 0) {
    summary.stageLevels =
        MeasureStageLevels({options.input, endpoint, bufferFrames, !changes.empty(), summary.stagesAtStart});
  }
  if (!summary.stageLevels.boundaries.empty()) {
    summary.stageLevels.boundaries.push_back({"after the filters (the output)", summary.out.PeakDb(), summary.clipped});
  }
}

}  // namespace

RenderSummary Render(const RenderOptions& options) { return RenderRun(options).Run(); }

}  // namespace tarvok

#include "tools/live/live_host.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "audio_engine/emulated_stream.h"
#include "audio_engine/registry_access.h"
#include "platform/com.h"
#include "platform/testing.h"
#include "tools/base/json_writer.h"
#include "tools/base/tool_error.h"
#include "tools/live/jack_client.h"
#include "tools/live/live_meters.h"
#include "tools/live/live_panel.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_sync.h"
#include "tools/machine/machine_session.h"
#include "tools/machine/stage_report.h"

namespace tarvok {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMostChannels = 64;                       // ports per direction
constexpr auto kControlTick = std::chrono::milliseconds(20);  // how often the control thread looks around
constexpr auto kStatusEvery = std::chrono::milliseconds(250); // status line redraws
constexpr auto kPanelEvery = std::chrono::milliseconds(200);  // the Live page's updates
// A new preset is cross-faded in over the effect's own fade length, with the effect's own weights
// ((n + 1) / 8192 for the new instance's frame n of the fade), so that it sounds as any other
// change the effect makes.
constexpr int64_t kPresetFadeFrames = 8191;
constexpr double kPresetFadeSteps = 8192.0;

std::atomic<int> stopSignal{0};  // the signal that asked us to stop, 0 while running
extern "C" void OnStopSignal(int signal) { stopSignal.store(signal); }

// What the process callback and the control thread share. The callback writes the figures
// (relaxed: it is their only writer) and reads `running`; `running` and `inside` order the
// control thread's relocks against the callback without the callback ever waiting.
//
// A new preset comes as a second effect instance, made and locked by the control thread and
// handed over in `incoming`; the callback runs both and cross-fades their outputs, then makes the
// new one its `stream` and hands the old one back in `retired`, which the control thread unlocks
// and releases. The callback never creates, frees or waits for an instance.
struct Shared {
  EmulatedStream* stream = nullptr;             // the locked effect (the callback's own while running)
  std::atomic<EmulatedStream*> incoming{nullptr};  // control -> callback: the instance to fade to
  std::atomic<EmulatedStream*> retired{nullptr};   // callback -> control: the instance faded out
  int64_t fadePosition = 0;                      // the callback's own: frames of the running fade done
  std::array<jack_port_t*, kMostChannels> in{};  // input ports
  std::array<jack_port_t*, kMostChannels> out{}; // output ports
  int channels = 0;                              // ports per direction
  uint32_t maxFrames = 0;                        // the locked maximum buffer
  double framesPerSecond = 0;                    // the locked rate
  jack_client_t* client = nullptr;               // for the cycle's frame time

  std::atomic<bool> running{false};   // the effect is locked and may be processed
  std::atomic<bool> inside{false};    // the callback is between its first and last step

  std::atomic<uint64_t> callbacks{0};     // process callbacks
  std::atomic<uint64_t> processed{0};     // periods through the effect
  std::atomic<uint64_t> frames{0};        // frames through the effect
  std::atomic<uint64_t> silent{0};        // periods answered with silence (relocking, too long)
  std::atomic<uint64_t> refused{0};       // periods the effect answered with the wrong frame count or flags
  std::atomic<uint64_t> presetFades{0};   // cross-fades to a new instance completed
  std::atomic<int64_t> busyNanos{0};      // time spent processing, all periods
  std::atomic<int64_t> periodNanos{0};    // the periods' own durations, all periods
  std::atomic<int64_t> worstPpm{0};       // the largest share of a period spent processing, in millionths
  std::atomic<int64_t> firstFrame{-1};    // the server's frame time of the first processed period
  std::atomic<uint64_t> gaps{0};          // processed periods that did not follow the previous one
  struct Gap {
    int64_t frame;    // the server's frame time of the period after the gap
    int64_t skipped;  // frames the server's clock moved on by
  };
  static constexpr size_t kGapsKept = 64;
  std::array<Gap, kGapsKept> gapList{};   // the first gaps (the callback writes, the end reads)
  int64_t nextFrame = -1;                 // the callback's own: where the next period should start

  std::atomic<uint64_t> xruns{0};         // the server's xrun reports
  // What the watch around APOProcess saw, after the first period (which may touch memory afresh).
  std::atomic<int64_t> allocations{0};    // allocator calls inside APOProcess
  std::atomic<int64_t> pageFaults{0};     // minor and major page faults inside APOProcess
  std::atomic<uint32_t> serverPeriod{0};  // the period the server last announced
  std::atomic<uint32_t> serverRate{0};    // the rate the server last announced
  LiveMeters meters;                      // levels and load per window, for the panel's Live page
  std::atomic<bool> serverGone{false};    // the server shut the client down
  char goneReason[256] = {};              // its reason, written before serverGone
  int64_t latencyFrames = 0;              // what the effect reports, added to the ports' latency
};

void Silence(Shared& shared, jack_nframes_t frames) {
  for (int c = 0; c < shared.channels; ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(shared.out[static_cast<size_t>(c)], frames));
    std::fill(out, out + frames, 0.0f);
  }
}

// The callback's steps. Each runs on JACK's real-time thread: copies and APOProcess only.
void FeedInput(Shared& shared, EmulatedStream& stream, jack_nframes_t frames) {
  const int channels = shared.channels;
  float* input = stream.Input();
  for (int c = 0; c < channels; ++c) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(shared.in[static_cast<size_t>(c)], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) input[static_cast<size_t>(i) * channels + c] = in[i];
  }
}

void RunEffect(Shared& shared, EmulatedStream& stream, jack_nframes_t frames, bool watched) {
  if (!stream.ProcessRealtime(frames)) {
    shared.refused.store(shared.refused.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  if (!watched) return;
  const platform::testing::RealtimeWindow seen = platform::testing::LastRealtimeWindow();
  shared.allocations.store(shared.allocations.load(std::memory_order_relaxed) + seen.allocations,
                           std::memory_order_relaxed);
  shared.pageFaults.store(shared.pageFaults.load(std::memory_order_relaxed) + seen.minorFaults + seen.majorFaults,
                          std::memory_order_relaxed);
}

void WriteOutput(Shared& shared, const EmulatedStream& stream, jack_nframes_t frames) {
  const int channels = shared.channels;
  const float* output = stream.Output();
  for (int c = 0; c < channels; ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(shared.out[static_cast<size_t>(c)], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) out[i] = output[static_cast<size_t>(i) * channels + c];
  }
}

// The two instances' outputs, the new one weighted up from where the fade stands.
void WriteCrossFade(Shared& shared, const EmulatedStream& from, const EmulatedStream& to, jack_nframes_t frames) {
  const int channels = shared.channels;
  const float* old = from.Output();
  const float* next = to.Output();
  for (int c = 0; c < channels; ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(shared.out[static_cast<size_t>(c)], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      const int64_t step = shared.fadePosition + i;
      const float weight = step >= kPresetFadeFrames ? 1.0f : static_cast<float>((step + 1) / kPresetFadeSteps);
      const size_t at = static_cast<size_t>(i) * channels + c;
      out[i] = (1.0f - weight) * old[at] + weight * next[at];
    }
  }
  shared.fadePosition += frames;
}

// The levels of what came in and went out, and the load, for the Live page.
void Meter(Shared& shared, jack_nframes_t frames, int64_t busyNanos, int64_t periodNanos) {
  for (int c = 0; c < shared.channels; ++c) {
    const auto i = static_cast<size_t>(c);
    shared.meters.Input(c, static_cast<const float*>(jack_port_get_buffer(shared.in[i], frames)), frames);
    shared.meters.Output(c, static_cast<const float*>(jack_port_get_buffer(shared.out[i], frames)), frames);
  }
  shared.meters.Load(busyNanos, periodNanos, frames);
  shared.meters.EndPeriod();
}

// JACK's real-time thread: one period through the effect (two while a new preset fades in).
// Copies, APOProcess, atomics; nothing that could block.
extern "C" int OnProcess(jack_nframes_t frames, void* argument) {
  Shared& shared = *static_cast<Shared*>(argument);
  shared.inside.store(true);
  shared.callbacks.store(shared.callbacks.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  shared.meters.BeginPeriod();
  if (!shared.running.load() || frames > shared.maxFrames) {
    Silence(shared, frames);
    shared.silent.store(shared.silent.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    shared.nextFrame = -1;
    shared.meters.EndPeriod();
    shared.inside.store(false);
    return 0;
  }
  const auto started = Clock::now();
  const bool watched = shared.processed.load(std::memory_order_relaxed) > 0;
  EmulatedStream* next = shared.incoming.load(std::memory_order_acquire);
  FeedInput(shared, *shared.stream, frames);
  RunEffect(shared, *shared.stream, frames, watched);
  if (next == nullptr) {
    WriteOutput(shared, *shared.stream, frames);
  } else {
    // The new instance's first period may touch its memory afresh, as the first one did.
    FeedInput(shared, *next, frames);
    RunEffect(shared, *next, frames, shared.fadePosition > 0);
    WriteCrossFade(shared, *shared.stream, *next, frames);
    if (shared.fadePosition >= kPresetFadeFrames) {
      // `incoming` is cleared before `retired` is set: once the control thread sees the old
      // instance back, it may hand over the next one.
      EmulatedStream* old = shared.stream;
      shared.stream = next;
      shared.fadePosition = 0;
      shared.incoming.store(nullptr, std::memory_order_release);
      shared.retired.store(old, std::memory_order_release);
      shared.presetFades.store(shared.presetFades.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
  }
  const int64_t busy = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started).count();
  const auto period = static_cast<int64_t>(frames * 1e9 / shared.framesPerSecond);

  const int64_t frameTime = jack_last_frame_time(shared.client);
  if (shared.firstFrame.load(std::memory_order_relaxed) < 0) shared.firstFrame.store(frameTime, std::memory_order_relaxed);
  if (shared.nextFrame >= 0 && frameTime != shared.nextFrame) {
    const uint64_t gaps = shared.gaps.load(std::memory_order_relaxed);
    if (gaps < Shared::kGapsKept) shared.gapList[gaps] = {frameTime, frameTime - shared.nextFrame};
    shared.gaps.store(gaps + 1, std::memory_order_release);
  }
  shared.nextFrame = frameTime + frames;
  shared.processed.store(shared.processed.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  shared.frames.store(shared.frames.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
  shared.busyNanos.store(shared.busyNanos.load(std::memory_order_relaxed) + busy, std::memory_order_relaxed);
  shared.periodNanos.store(shared.periodNanos.load(std::memory_order_relaxed) + period, std::memory_order_relaxed);
  const int64_t ppm = period > 0 ? busy * 1000000 / period : 0;
  if (ppm > shared.worstPpm.load(std::memory_order_relaxed)) shared.worstPpm.store(ppm, std::memory_order_relaxed);
  Meter(shared, frames, busy, period);
  shared.inside.store(false);
  return 0;
}

extern "C" int OnBufferSize(jack_nframes_t frames, void* argument) {
  static_cast<Shared*>(argument)->serverPeriod.store(frames);
  return 0;
}

extern "C" int OnSampleRate(jack_nframes_t rate, void* argument) {
  static_cast<Shared*>(argument)->serverRate.store(rate);
  return 0;
}

extern "C" int OnXrun(void* argument) {
  Shared& shared = *static_cast<Shared*>(argument);
  shared.xruns.fetch_add(1);
  return 0;
}

extern "C" void OnShutdown(jack_status_t, const char* reason, void* argument) {
  Shared& shared = *static_cast<Shared*>(argument);
  std::snprintf(shared.goneReason, sizeof(shared.goneReason), "%s", reason != nullptr ? reason : "");
  shared.serverGone.store(true);
}

// Each output port is as late as its input port plus the effect's latency (and the other way for
// playback), so that clients downstream can align what they record.
extern "C" void OnLatency(jack_latency_callback_mode_t mode, void* argument) {
  Shared& shared = *static_cast<Shared*>(argument);
  for (int c = 0; c < shared.channels; ++c) {
    jack_port_t* from = mode == JackCaptureLatency ? shared.in[static_cast<size_t>(c)] : shared.out[static_cast<size_t>(c)];
    jack_port_t* to = mode == JackCaptureLatency ? shared.out[static_cast<size_t>(c)] : shared.in[static_cast<size_t>(c)];
    jack_latency_range_t range;
    jack_port_get_latency_range(from, mode, &range);
    range.min += static_cast<jack_nframes_t>(shared.latencyFrames);
    range.max += static_cast<jack_nframes_t>(shared.latencyFrames);
    jack_port_set_latency_range(to, mode, &range);
  }
}

std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f %%", share * 100.0);
  return text;
}

std::string ClockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%H:%M:%S", &local);
  return text;
}

// A change applied from the machine file: what was written and when.
struct AppliedEdit {
  double seconds = 0;                // since the start
  std::vector<std::string> written;  // what the file changed that a listener can hear
  bool preset = false;               // the preset changed: a new instance was cross-faded in
};

// The presets the effect reads when it initialises, the first of kPresetLookupOrder found.
struct PresetSources {
  std::optional<std::vector<unsigned char>> stored;    // the presets key's stored preset
  std::optional<std::vector<unsigned char>> endpoint;  // the endpoint's preset property

  std::optional<std::vector<unsigned char>>& At(PresetPlace place) {
    return place == PresetPlace::kDefaultValue ? stored : endpoint;
  }
  const std::optional<std::vector<unsigned char>>& At(PresetPlace place) const {
    return place == PresetPlace::kDefaultValue ? stored : endpoint;
  }
  bool operator==(const PresetSources&) const = default;
};

PresetSources ReadPresetSources(const WideString& endpoint) {
  PresetSources sources;
  for (const PresetPlace place : kPresetLookupOrder) {
    sources.At(place) = ReadBinary(HKEY_LOCAL_MACHINE, PresetKeyPath(place, endpoint), PresetValueName(place).Wide());
  }
  return sources;
}

// The preset a new instance will load, as the user named it.
std::string PresetText(const PresetSources& sources) {
  for (const PresetPlace place : kPresetLookupOrder) {
    const auto& bytes = sources.At(place);
    if (!bytes) continue;
    const std::string size = " (" + std::to_string(bytes->size()) + " bytes)";
    if (place == PresetPlace::kDefaultValue) return std::string("the preset \"") + kDefaultPresetValue.Text() + "\"" + size;
    return "the endpoint's preset" + size;
  }
  return "no preset (the effect runs without filters)";
}

// What a listener can hear of an edit. The stored FFT wisdom changes how fast the effect plans,
// not what it plays, and the presets' values are reported as the preset they make.
bool Audible(const std::string& written) {
  const std::string stored = std::string(kDefaultPresetValue.Text()) + " ";
  for (const std::string& hidden : {std::string(kWisdomValue.Text()), stored, std::string("the endpoint's preset")}) {
    if (written.rfind(hidden, 0) == 0) return false;
  }
  return true;
}

class Live {
 public:
  explicit Live(const LiveOptions& options) : options(options) {}

  int Run();

 private:
  void Start();
  void Pause();
  void Relock(uint32_t period, uint32_t rate);
  std::unique_ptr<EmulatedStream> LockedStream(uint32_t rate, uint32_t period) const;
  void BringUpPreset();
  void CollectRetired();
  void EndFadeWhilePaused();
  void TakeEdit(MachineFileSync::Outcome outcome, Clock::time_point now);
  void DrawStatus(bool final);
  void FeedPanel();
  std::string Summary(int status) const;

  const LiveOptions& options;
  std::optional<MachineSession> machine;  // the module stays loaded while its effects play
  WideString endpoint;
  std::string machineName;
  std::unique_ptr<JackClient> jack;
  std::unique_ptr<EmulatedStream> stream;    // the instance the callback plays
  std::unique_ptr<EmulatedStream> arriving;  // handed to the callback, fading in
  PresetSources presets;                     // what the newest instance was made with
  bool presetWaiting = false;                // the preset changed again while one fades in
  std::optional<MachineFileSync> sync;
  Shared shared;
  Clock::time_point started;
  uint32_t rate = 0;                 // the locked rate
  uint32_t period = 0;               // the locked period
  int relocks = 0;                   // rate or period changes taken
  std::vector<AppliedEdit> edits;    // machine-file changes applied
  std::vector<std::string> refusedEdits;  // machine-file changes that did not parse
  std::string stages;                // the stages the effect runs, as the stage plan says
  std::vector<std::string> warnings; // what the start found that a user would not expect
  std::string lastChange = "none";   // for the status line
  std::string lastChangeWhat;        // the same for the Live page: what was taken
  std::string lastChangeAt;          // and when (local time)
  std::optional<LivePanel> panel;    // --panel: the panel's process and its feed
  std::string endReason;             // why it stopped
  bool statusLine = false;           // stderr is a terminal
  bool statusDrawn = false;          // something is on the status line
};

void Live::Start() {
  machine.emplace(MachineRequest{options.registry, options.endpoint, options.module});
  machineName = machine->Name();
  endpoint = machine->Endpoint();
  if (!machine->WisdomWarning().empty()) warnings.push_back(machine->WisdomWarning());
  if (!options.registry.empty()) sync.emplace(options.registry);
  if (options.panel) panel.emplace(options.registry, options.panelPort, options.noOpen);

  jack = std::make_unique<JackClient>("tarvok live", options.name, options.server);
  rate = jack_get_sample_rate(jack->Get());
  period = jack_get_buffer_size(jack->Get());
  shared.client = jack->Get();
  shared.channels = options.channels;
  shared.serverRate = rate;
  shared.serverPeriod = period;
  for (int c = 0; c < options.channels; ++c) {
    const std::string in = "in_" + std::to_string(c + 1);
    const std::string out = "out_" + std::to_string(c + 1);
    shared.in[static_cast<size_t>(c)] =
        jack_port_register(jack->Get(), in.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    shared.out[static_cast<size_t>(c)] =
        jack_port_register(jack->Get(), out.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (shared.in[static_cast<size_t>(c)] == nullptr || shared.out[static_cast<size_t>(c)] == nullptr) {
      throw Failure("the JACK server refused the port " + in + " or " + out);
    }
  }

  presets = ReadPresetSources(endpoint);
  stream = LockedStream(rate, period);
  shared.stream = stream.get();
  shared.maxFrames = period;
  shared.framesPerSecond = rate;
  shared.latencyFrames = stream->LatencyFrames();
  stages = ReportStages(endpoint, rate, options.channels).Text();

  jack_set_process_callback(jack->Get(), OnProcess, &shared);
  jack_set_buffer_size_callback(jack->Get(), OnBufferSize, &shared);
  jack_set_sample_rate_callback(jack->Get(), OnSampleRate, &shared);
  jack_set_xrun_callback(jack->Get(), OnXrun, &shared);
  jack_set_latency_callback(jack->Get(), OnLatency, &shared);
  jack_on_info_shutdown(jack->Get(), OnShutdown, &shared);
  platform::testing::ResetRealtimeViolations();
  shared.running.store(true);
  jack->Activate();
}

// After it returns the callback is not processing and will not start until running again.
void Live::Pause() {
  shared.running.store(false);
  while (shared.inside.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::unique_ptr<EmulatedStream> Live::LockedStream(uint32_t streamRate, uint32_t streamPeriod) const {
  auto made = std::make_unique<EmulatedStream>(endpoint);
  made->Negotiate(options.channels, static_cast<int>(streamRate), true, 32);
  made->Lock(streamPeriod, false);
  return made;
}

// The effect reads its preset only when it initialises, so a new preset needs a new instance: it
// is made and locked here, beside the running one, and handed to the callback to fade in.
void Live::BringUpPreset() {
  presetWaiting = false;
  presets = ReadPresetSources(endpoint);
  try {
    arriving = LockedStream(rate, period);
  } catch (const Failure& failure) {
    std::fprintf(stderr, "tarvok live: the effect with %s could not start: %s; the running one is kept\n",
                 PresetText(presets).c_str(), failure.what());
    return;
  }
  shared.incoming.store(arriving.get(), std::memory_order_release);
}

// Releases the instance the callback has faded out.
void Live::CollectRetired() {
  if (shared.retired.load(std::memory_order_acquire) == nullptr) return;
  shared.retired.store(nullptr, std::memory_order_relaxed);
  stream->Unlock();
  stream = std::move(arriving);
  if (presetWaiting) BringUpPreset();
}

// With the callback paused, a fade under way ends at once on the new instance.
void Live::EndFadeWhilePaused() {
  CollectRetired();
  if (shared.incoming.load() == nullptr) return;
  shared.incoming.store(nullptr);
  shared.fadePosition = 0;
  shared.stream = arriving.get();
  stream->Unlock();
  stream = std::move(arriving);
  shared.presetFades.fetch_add(1);
}

void Live::TakeEdit(MachineFileSync::Outcome outcome, Clock::time_point now) {
  AppliedEdit edit{std::chrono::duration<double>(now - started).count(), {}, false};
  for (std::string& item : outcome.written) {
    if (Audible(item)) edit.written.push_back(std::move(item));
  }
  std::string what;
  for (const std::string& item : edit.written) what += (what.empty() ? "" : ", ") + item;
  if (ReadPresetSources(endpoint) != presets) {
    edit.preset = true;
    const bool fading = arriving != nullptr;
    if (fading) {
      presetWaiting = true;  // taken once the running fade ends
    } else {
      BringUpPreset();
    }
    what += (what.empty() ? "" : ", ") + PresetText(ReadPresetSources(endpoint)) +
            (fading ? ", cross-faded in after the running fade" : ", cross-fading to it");
  }
  if (what.empty()) what = "nothing the effect plays";
  lastChangeWhat = what;
  lastChangeAt = ClockTime();
  lastChange = what + " at " + lastChangeAt;
  stages = ReportStages(endpoint, rate, options.channels).Text();
  edits.push_back(std::move(edit));
  DrawStatus(true);
  std::fprintf(stderr, "tarvok live: %s changed: %s\n", options.registry.c_str(), what.c_str());
}

void Live::Relock(uint32_t newPeriod, uint32_t newRate) {
  Pause();
  EndFadeWhilePaused();
  stream->Unlock();
  if (newRate != rate) stream->Negotiate(options.channels, static_cast<int>(newRate), true, 32);
  stream->Lock(newPeriod, false);
  rate = newRate;
  period = newPeriod;
  shared.maxFrames = newPeriod;
  shared.framesPerSecond = newRate;
  shared.latencyFrames = stream->LatencyFrames();
  stages = ReportStages(endpoint, rate, options.channels).Text();
  ++relocks;
  shared.running.store(true);
  jack_recompute_total_latencies(jack->Get());
}

void Live::DrawStatus(bool final) {
  if (!statusLine) return;
  const int64_t periods = shared.periodNanos.load(std::memory_order_relaxed);
  const double mean = periods > 0 ? static_cast<double>(shared.busyNanos.load(std::memory_order_relaxed)) / periods : 0;
  std::string line = std::to_string(rate) + " Hz, period " + std::to_string(period) + " | load " + Percent(mean) +
                     " mean, " + Percent(shared.worstPpm.load(std::memory_order_relaxed) / 1e6) + " worst | xruns " +
                     std::to_string(shared.xruns.load()) + " | " + stages + " | last change: " + lastChange;
  std::fprintf(stderr, "\r\033[K%s", final ? "" : line.c_str());
  std::fflush(stderr);
  statusDrawn = !final;
}

int Live::Run() {
  started = Clock::now();
  Start();
  statusLine = ::isatty(STDERR_FILENO) == 1;
  std::fprintf(stderr, "tarvok live: %s as JACK client %s, %u Hz, period %u, %d channels, latency %lld frames\n",
               machineName.c_str(), jack_get_client_name(jack->Get()), rate, period, options.channels,
               static_cast<long long>(shared.latencyFrames));
  for (const std::string& warning : warnings) std::fprintf(stderr, "tarvok live: warning: %s\n", warning.c_str());

  int status = 0;
  auto lastDraw = Clock::time_point{};
  auto lastFeed = Clock::time_point{};
  for (;;) {
    std::this_thread::sleep_for(kControlTick);
    const auto now = Clock::now();
    if (const int signal = stopSignal.load()) {
      endReason = signal == SIGINT ? "stopped by SIGINT" : signal == SIGHUP ? "stopped by SIGHUP" : "stopped by SIGTERM";
      break;
    }
    if (shared.serverGone.load()) {
      endReason = std::string("the JACK server went away") + (shared.goneReason[0] ? ": " : "") + shared.goneReason;
      status = kExitFailure;
      break;
    }
    if (options.seconds > 0 && now - started >= std::chrono::duration<double>(options.seconds)) {
      endReason = "time limit reached";
      break;
    }
    const uint32_t serverPeriod = shared.serverPeriod.load();
    const uint32_t serverRate = shared.serverRate.load();
    if (serverPeriod != period || serverRate != rate) {
      DrawStatus(true);
      Relock(serverPeriod, serverRate);
      std::fprintf(stderr, "tarvok live: relocked at %u Hz, period %u\n", rate, period);
    }
    if (sync) {
      MachineFileSync::Outcome outcome = sync->Poll(now);
      if (!outcome.error.empty()) {
        DrawStatus(true);
        std::fprintf(stderr, "tarvok live: %s; the running configuration is kept\n", outcome.error.c_str());
        refusedEdits.push_back(outcome.error);
      } else if (outcome.imported) {
        TakeEdit(std::move(outcome), now);
      }
    }
    CollectRetired();
    if (now - lastDraw >= kStatusEvery) {
      DrawStatus(false);
      lastDraw = now;
    }
    if (panel) {
      int panelStatus = 0;
      if (panel->Ended(panelStatus)) {
        endReason = "the panel stopped (exit status " + std::to_string(panelStatus) + ")";
        status = kExitFailure;
        break;
      }
      FeedPanel();  // the window closed last, once the callback has left it
      if (now - lastFeed >= kPanelEvery) {
        shared.meters.Close();
        lastFeed = now;
      }
    }
  }
  DrawStatus(true);
  Pause();
  EndFadeWhilePaused();
  jack->Deactivate();
  const long violations = platform::testing::RealtimeViolations();
  const std::string lastViolation = platform::testing::LastRealtimeViolation();
  jack.reset();
  stream->Unlock();
  stream.reset();
  panel.reset();  // its feed ends: it stops
  if (status != 0) std::fprintf(stderr, "tarvok live: %s\n", endReason.c_str());
  std::fputs(Summary(status).c_str(), stdout);
  if (violations > 0) {
    std::fprintf(stderr, "tarvok live: %ld forbidden calls inside APOProcess (last: %s)\n", violations,
                 lastViolation.c_str());
    if (status == 0) status = kExitFailure;
  }
  return status;
}

// The Live page's figures: the window the callback last finished, and the counts so far.
void Live::FeedPanel() {
  LiveMeters::Window window;
  if (!shared.meters.Take(options.channels, window)) return;  // not closed, or no period since
  const auto levels = [](JsonWriter& json, const std::vector<LiveMeters::Level>& channels) {
    json.BeginArray();
    for (const LiveMeters::Level& level : channels) {
      json.BeginObject().Key("peak").Number(level.peak).Key("rms").Number(level.rms).EndObject();
    }
    json.EndArray();
  };
  const int64_t periods = shared.periodNanos.load(std::memory_order_relaxed);
  JsonWriter json;
  json.BeginObject();
  json.Key("live").Bool(true);
  json.Key("machine").String(machineName);
  json.Key("client").String(jack_get_client_name(jack->Get()));
  json.Key("endpoint").String(platform::Utf16ToUtf8(endpoint));
  json.Key("rate").Integer(rate);
  json.Key("period").Integer(period);
  json.Key("channels").Integer(options.channels);
  json.Key("latencyFrames").Integer(shared.latencyFrames);
  json.Key("stages").String(stages);
  json.Key("seconds").Number(std::chrono::duration<double>(Clock::now() - started).count());
  json.Key("window").BeginObject();
  json.Key("periods").Integer(static_cast<int64_t>(window.periods));
  json.Key("seconds").Number(rate > 0 ? static_cast<double>(window.frames) / rate : 0);
  json.Key("loadMean").Number(window.loadMean);
  json.Key("loadMax").Number(window.loadMax);
  json.Key("in");
  levels(json, window.in);
  json.Key("out");
  levels(json, window.out);
  json.EndObject();
  json.Key("loadMean").Number(periods > 0 ? static_cast<double>(shared.busyNanos.load(std::memory_order_relaxed)) / periods : 0);
  json.Key("loadWorst").Number(shared.worstPpm.load(std::memory_order_relaxed) / 1e6);
  json.Key("processedPeriods").Integer(static_cast<int64_t>(shared.processed.load(std::memory_order_relaxed)));
  json.Key("serverXruns").Integer(static_cast<int64_t>(shared.xruns.load()));
  json.Key("missedPeriods").Integer(static_cast<int64_t>(shared.gaps.load(std::memory_order_relaxed)));
  json.Key("silentPeriods").Integer(static_cast<int64_t>(shared.silent.load(std::memory_order_relaxed)));
  json.Key("refusedPeriods").Integer(static_cast<int64_t>(shared.refused.load(std::memory_order_relaxed)));
  json.Key("changes").Integer(static_cast<int64_t>(edits.size()));
  json.Key("lastChange").BeginObject();
  json.Key("what").String(lastChangeWhat);
  json.Key("at").String(lastChangeAt);
  json.EndObject();
  json.EndObject();
  panel->Publish(json.Text());
}

std::string Live::Summary(int status) const {
  const int64_t periods = shared.periodNanos.load(std::memory_order_relaxed);
  const double mean = periods > 0 ? static_cast<double>(shared.busyNanos.load(std::memory_order_relaxed)) / periods : 0;
  const double worst = shared.worstPpm.load(std::memory_order_relaxed) / 1e6;
  const long violations = platform::testing::RealtimeViolations();
  if (options.json) {
    JsonWriter json;
    json.BeginObject();
    json.Key("machine").String(machineName);
    json.Key("endpoint").String(platform::Utf16ToUtf8(endpoint));
    json.Key("sampleRate").Integer(rate);
    json.Key("period").Integer(period);
    json.Key("channels").Integer(options.channels);
    json.Key("latencyFrames").Integer(shared.latencyFrames);
    json.Key("callbacks").Integer(static_cast<int64_t>(shared.callbacks.load()));
    json.Key("processedPeriods").Integer(static_cast<int64_t>(shared.processed.load()));
    json.Key("processedFrames").Integer(static_cast<int64_t>(shared.frames.load()));
    json.Key("silentPeriods").Integer(static_cast<int64_t>(shared.silent.load()));
    json.Key("refusedPeriods").Integer(static_cast<int64_t>(shared.refused.load()));
    json.Key("firstFrame").Integer(shared.firstFrame.load());
    json.Key("gaps").Integer(static_cast<int64_t>(shared.gaps.load()));
    // Where the effect missed periods, so that a recording can be lined up with what it processed.
    json.Key("gapList").BeginArray();
    const size_t kept = std::min<size_t>(shared.gaps.load(std::memory_order_acquire), Shared::kGapsKept);
    for (size_t i = 0; i < kept; ++i) {
      json.BeginObject();
      json.Key("frame").Integer(shared.gapList[i].frame);
      json.Key("skipped").Integer(shared.gapList[i].skipped);
      json.EndObject();
    }
    json.EndArray();
    json.Key("xruns").Integer(static_cast<int64_t>(shared.xruns.load()));
    json.Key("loadMean").Number(mean);
    json.Key("loadWorst").Number(worst);
    json.Key("relocks").Integer(relocks);
    json.Key("realtimeViolations").Integer(violations);
    json.Key("allocations").Integer(shared.allocations.load());
    json.Key("pageFaults").Integer(shared.pageFaults.load());
    json.Key("changes").BeginArray();
    for (const AppliedEdit& edit : edits) {
      json.BeginObject();
      json.Key("seconds").Number(edit.seconds);
      json.Key("written").BeginArray();
      for (const std::string& item : edit.written) json.String(item);
      json.EndArray();
      json.Key("preset").Bool(edit.preset);
      json.EndObject();
    }
    json.EndArray();
    json.Key("presetFades").Integer(static_cast<int64_t>(shared.presetFades.load()));
    json.Key("refusedEdits").Integer(static_cast<int64_t>(refusedEdits.size()));
    json.Key("warnings").BeginArray();
    for (const std::string& warning : warnings) json.String(warning);
    json.EndArray();
    json.Key("end").String(endReason);
    json.Key("status").Integer(status);
    json.EndObject();
    return json.Text() + "\n";
  }
  std::string text;
  text += "live       " + endReason + " after " +
          std::to_string(shared.processed.load()) + " periods through the effect\n";
  text += "format     " + std::to_string(rate) + " Hz, period " + std::to_string(period) + ", " +
          std::to_string(options.channels) + " channels, latency " + std::to_string(shared.latencyFrames) + " frames" +
          (relocks > 0 ? ", relocked " + std::to_string(relocks) + " times" : "") + "\n";
  text += "load       " + Percent(mean) + " of the period on average, " + Percent(worst) + " at worst\n";
  text += "xruns      " + std::to_string(shared.xruns.load()) + " reported by the server\n";
  const uint64_t fades = shared.presetFades.load();
  text += "changes    " + std::to_string(edits.size()) + " from the machine file" +
          (refusedEdits.empty() ? "" : ", " + std::to_string(refusedEdits.size()) + " refused") +
          (fades > 0 ? ", " + std::to_string(fades) + " new preset" + (fades == 1 ? "" : "s") + " cross-faded in" : "") +
          "\n";
  text += "real time  " + std::to_string(violations) + " forbidden calls, " + std::to_string(shared.allocations.load()) +
          " allocations and " + std::to_string(shared.pageFaults.load()) +
          " page faults inside APOProcess after the first period\n";
  return text;
}

}  // namespace

int RunLive(const LiveOptions& options) {
  if (options.channels < 1 || options.channels > kMostChannels) {
    throw UsageError("--channels " + std::to_string(options.channels) + ": must be 1 to " + std::to_string(kMostChannels));
  }
  if (options.seconds < 0) throw UsageError("--seconds: must be 0 (until stopped) or more");
  if (options.panel && options.registry.empty()) {
    throw UsageError("--panel: give --registry MACHINE.reg too: the panel's pages read and change that machine file "
                     "(tarvok machine init writes one)");
  }
  if (!options.panel && (options.panelPort != 0 || options.noOpen)) throw UsageError("--port and --no-open go with --panel");
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Its terminal closing: an orphan would keep the client name that the next start asks for.
  sigaction(SIGHUP, &action, nullptr);
  Live live(options);
  return live.Run();
}

}  // namespace tarvok

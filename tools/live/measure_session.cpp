/*
 * Plays a sweep on several JACK ports one after another and records the capture ports at the same
 * time, then cuts the recording into one piece per take and port. MeasureTakes prepares a shared
 * Takes, activates both clients, connects them and publishes a start frame; from then on the
 * callbacks work out from the server's frame time alone what to play and where to store. The
 * calling thread polls the recorder's progress until all takes are in, and refuses the result if a
 * client missed a period meanwhile.
 */
#include "tools/live/measure_session.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/base/tool_error.h"
#include "tools/live/jack_client.h"

namespace tarvok {
namespace {

// What the callbacks and the calling thread share; everything is sized before activation.
struct Takes {
  std::vector<float> sweep;                  // one take's signal
  size_t takes = 0;                          // playback ports
  int64_t total = 0;                         // takes x sweep frames
  std::vector<jack_port_t*> outs, ins;       // the player's and the recorder's ports
  std::vector<std::vector<float>> recorded;  // per capture port, `total` frames
  jack_client_t* player = nullptr;
  jack_client_t* recorder = nullptr;
  // Stays -1 until everything is connected; meanwhile the player writes silence and the recorder
  // stores nothing.
  std::atomic<int64_t> start{-1};            // the server's frame time of the first take's first frame
  // The recorder stores it after the samples, with release, so a thread that reads it with acquire
  // may rely on the frames below it.
  std::atomic<int64_t> recordedUpTo{0};      // frames of the takes recorded
  std::atomic<int64_t> missed{0};            // periods a client did not run while the takes ran
  std::atomic<bool> gone{false};             // the server shut a client down
  // Each is -1 before its callback's first cycle, when there is no earlier one to follow.
  int64_t playerNext = -1, recorderNext = -1;  // each callback's own: where its next period starts
};

// A cycle that overlaps the takes but does not follow the client's previous one: the server ran
// periods without it, so the takes have a gap.
void CountMissed(Takes& takes, int64_t cycle, jack_nframes_t frames, int64_t* next) {
  const int64_t start = takes.start.load(std::memory_order_acquire);
  // Both ranges are half-open. With a start of 10000, a cycle at 9800 of 256 frames ends at 10056
  // and overlaps; one at 9744 ends at 10000 and does not.
  const bool overlaps = start >= 0 && cycle + frames > start && cycle < start + takes.total;
  // With 256-frame periods, a client that ran at 4864 expects 5120 next; finding itself at 5376
  // means a period went by without it. Gaps before or after the takes do no harm and are not
  // counted.
  if (overlaps && *next >= 0 && cycle != *next) takes.missed.fetch_add(1, std::memory_order_relaxed);
  *next = cycle + frames;
}

int OnPlay(jack_nframes_t frames, void* argument) {
  Takes& takes = *static_cast<Takes*>(argument);
  // The time of the current cycle's first frame. Both clients count from the same server clock,
  // which is what lines up the played and the recorded frames.
  const int64_t cycle = jack_last_frame_time(takes.player);
  CountMissed(takes, cycle, frames, &takes.playerNext);
  const int64_t start = takes.start.load(std::memory_order_acquire);
  const int64_t length = static_cast<int64_t>(takes.sweep.size());
  for (size_t p = 0; p < takes.outs.size(); ++p) {
    auto* out = static_cast<float*>(jack_port_get_buffer(takes.outs[p], frames));
    for (jack_nframes_t n = 0; n < frames; ++n) {
      // Position within all takes laid end to end, which can begin in the middle of a period.
      const int64_t at = cycle + n - start;
      // With a sweep of 48000 frames, position 50000 is frame 2000 of the second port's take, and
      // the other ports stay silent. The test for at >= 0 is needed because integer division
      // rounds toward zero: -5 / 48000 is 0 and would match the first port with a negative index.
      const bool playing = start >= 0 && at >= 0 && at < takes.total && at / length == static_cast<int64_t>(p);
      // Silence has to be written out too, as JACK does not clear an output port's buffer for the
      // client.
      out[n] = playing ? takes.sweep[static_cast<size_t>(at % length)] : 0.0f;
    }
  }
  return 0;
}

int OnRecord(jack_nframes_t frames, void* argument) {
  Takes& takes = *static_cast<Takes*>(argument);
  const int64_t cycle = jack_last_frame_time(takes.recorder);
  CountMissed(takes, cycle, frames, &takes.recorderNext);
  const int64_t start = takes.start.load(std::memory_order_acquire);
  if (start < 0) return 0;
  int64_t upTo = -1;
  for (size_t r = 0; r < takes.ins.size(); ++r) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(takes.ins[r], frames));
    for (jack_nframes_t n = 0; n < frames; ++n) {
      const int64_t at = cycle + n - start;
      // The first and last periods usually stick out of the takes; only the frames inside are
      // kept.
      if (at < 0 || at >= takes.total) continue;
      takes.recorded[r][static_cast<size_t>(at)] = in[n];
      upTo = at + 1;
    }
  }
  // Published once, after every port's samples of this period are stored, so that the waiting
  // thread never counts frames still being written.
  if (upTo > takes.recordedUpTo.load(std::memory_order_relaxed)) takes.recordedUpTo.store(upTo, std::memory_order_release);
  return 0;
}

// Only raises a flag; the waiting loop in MeasureTakes turns it into an error on its own thread.
void OnShutdown(jack_status_t, const char*, void* argument) { static_cast<Takes*>(argument)->gone.store(true); }

// The port named `name`, which must take our signal (`input`) or give us one.
jack_port_t* ChosenPort(jack_client_t* client, const std::string& option, const std::string& name, bool input) {
  jack_port_t* port = jack_port_by_name(client, name.c_str());
  if (port == nullptr) throw UsageError(option + " " + name + ": no such JACK port (jack_lsp lists them)");
  // JACK names directions from the port's side: a playback port is an input, because it takes the
  // signal.
  const bool takesSignal = (jack_port_flags(port) & JackPortIsInput) != 0;
  if (takesSignal != input) {
    throw UsageError(option + " " + name + (input ? ": gives a signal (a capture port); --play needs one that plays it"
                                                  : ": takes a signal (a playback port); --record needs one that gives it"));
  }
  return port;
}

}  // namespace

MeasuredTakes MeasureTakes(const MeasureSetup& setup) {
  JackClient player("tarvok measure", setup.name + "-play", setup.server);
  JackClient recorder("tarvok measure", setup.name + "-record", setup.server);
  // Checked before any port is registered: the sweep is played frame by frame without resampling,
  // so another rate would shift its pitch and length.
  const uint32_t rate = jack_get_sample_rate(player.Get());
  if (static_cast<int>(rate) != setup.sweepRate) {
    throw UsageError("the sweep is at " + std::to_string(setup.sweepRate) + " Hz, the JACK server runs at " +
                     std::to_string(rate) + " Hz (make one with tarvok sweep --rate " + std::to_string(rate) + ")");
  }
  std::vector<jack_port_t*> playPorts, recordPorts;
  for (const std::string& name : setup.play) playPorts.push_back(ChosenPort(player.Get(), "--play", name, true));
  for (const std::string& name : setup.record) recordPorts.push_back(ChosenPort(player.Get(), "--record", name, false));

  Takes takes;
  takes.sweep.assign(setup.sweep.begin(), setup.sweep.end());
  takes.takes = setup.play.size();
  takes.total = static_cast<int64_t>(takes.takes * takes.sweep.size());
  // Full size from the start, so the callback only writes into existing memory.
  takes.recorded.assign(setup.record.size(), std::vector<float>(static_cast<size_t>(takes.total), 0.0f));
  takes.player = player.Get();
  takes.recorder = recorder.Get();
  for (size_t p = 0; p < setup.play.size(); ++p) {
    const std::string port = "out_" + std::to_string(p + 1);
    takes.outs.push_back(jack_port_register(player.Get(), port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
    if (takes.outs.back() == nullptr) throw Failure("the JACK server refused the port " + port);
  }
  for (size_t r = 0; r < setup.record.size(); ++r) {
    const std::string port = "in_" + std::to_string(r + 1);
    takes.ins.push_back(jack_port_register(recorder.Get(), port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
    if (takes.ins.back() == nullptr) throw Failure("the JACK server refused the port " + port);
  }
  // JACK accepts these callbacks only while a client is inactive, and takes must be complete by
  // the time they can run.
  jack_set_process_callback(player.Get(), OnPlay, &takes);
  jack_set_process_callback(recorder.Get(), OnRecord, &takes);
  jack_on_info_shutdown(player.Get(), OnShutdown, &takes);
  jack_on_info_shutdown(recorder.Get(), OnShutdown, &takes);
  player.Activate();
  recorder.Activate();
  // Connecting comes after activation, since JACK connects only the ports of active clients. The
  // source is named first: our output here, the capture port in the loop below.
  for (size_t p = 0; p < setup.play.size(); ++p) {
    if (jack_connect(player.Get(), jack_port_name(takes.outs[p]), setup.play[p].c_str()) != 0) {
      throw Failure("cannot connect " + std::string(jack_port_name(takes.outs[p])) + " to " + setup.play[p]);
    }
  }
  for (size_t r = 0; r < setup.record.size(); ++r) {
    if (jack_connect(recorder.Get(), setup.record[r].c_str(), jack_port_name(takes.ins[r])) != 0) {
      throw Failure("cannot connect " + setup.record[r] + " to " + std::string(jack_port_name(takes.ins[r])));
    }
  }
  MeasuredTakes measured;
  // Also part of the lead before the start: at 48000 Hz and 1024 frames, the takes begin 4800 +
  // 2048 = 6848 frames from now.
  measured.period = jack_get_buffer_size(player.Get());
  jack_latency_range_t played{}, captured{};
  jack_port_get_latency_range(playPorts.front(), JackPlaybackLatency, &played);
  jack_port_get_latency_range(recordPorts.front(), JackCaptureLatency, &captured);
  // Only reported: the recording is not shifted by it, so the delay remains visible in each take.
  measured.latencyFrames = static_cast<int64_t>(played.max) + static_cast<int64_t>(captured.max);

  // A start a tenth of a second ahead leaves both clients time to run into it.
  takes.start.store(static_cast<int64_t>(jack_frame_time(player.Get())) + rate / 10 + 2 * measured.period,
                    std::memory_order_release);
  const int64_t length = static_cast<int64_t>(takes.sweep.size());
  // Twice the playing time plus two seconds: 480000 frames at 48000 Hz last 10 s, which allows 22
  // s. Without this limit a server that stops calling the clients but does not shut them down
  // would hold the loop forever.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(2000 + 1000 * takes.total / static_cast<int64_t>(rate) * 2);
  // On a terminal each take is announced as it starts; elsewhere stderr keeps to the one line of an error.
  const bool announce = ::isatty(STDERR_FILENO) == 1;
  int64_t announced = -1;
  while (takes.recordedUpTo.load(std::memory_order_acquire) < takes.total) {
    if (takes.gone.load()) throw Failure("the JACK server went away while the sweep played");
    if (std::chrono::steady_clock::now() > deadline) {
      throw Failure("the JACK server stopped running the clients while the sweep played (is it frozen?)");
    }
    // The clamp matters when the last frames arrive between the loop's test and this load: the
    // quotient would then equal the number of takes, one past the end of setup.play.
    const int64_t take = std::min<int64_t>(takes.recordedUpTo.load(std::memory_order_acquire) / length,
                                           static_cast<int64_t>(takes.takes) - 1);
    if (take != announced && announce) {
      std::fprintf(stderr, "tarvok measure: take %lld of %zu: the sweep on %s\n", static_cast<long long>(take + 1),
                   takes.takes, setup.play[static_cast<size_t>(take)].c_str());
      announced = take;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Both clients stop before missed and recorded are evaluated.
  recorder.Deactivate();
  player.Deactivate();
  // recordedUpTo alone cannot show a gap, because it jumps ahead with the next period that does
  // run; the frames skipped would remain zeros.
  if (const int64_t missed = takes.missed.load()) {
    throw Failure("the JACK server ran " + std::to_string(missed) +
                  " periods without tarvok measure's clients while the sweep played (xruns): the recording has gaps; "
                  "measure again, on a quieter machine or with a longer period");
  }

  measured.recording.sampleRate = static_cast<int>(rate);
  for (size_t t = 0; t < takes.takes; ++t) {
    for (size_t r = 0; r < setup.record.size(); ++r) {
      // With a sweep of 48000 frames, the second take is cut from frames 48000 to 95999 of each
      // port's recording.
      const auto from = takes.recorded[r].begin() + static_cast<std::ptrdiff_t>(t * takes.sweep.size());
      measured.recording.channels.emplace_back(from, from + length);
    }
  }
  return measured;
}

}  // namespace tarvok

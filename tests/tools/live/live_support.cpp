/*
 * Runs jackd with the dummy backend and the program under test as child processes, and plays and
 * records audio through two JACK clients. The server and other programs go through one process
 * wrapper, which sends their output to files and polls for their exit. In the patch, the control
 * thread arms a run through an atomic state. The player's callback then fixes the start frame, and
 * the recorder's callback stores samples relative to it. Connect the patch before starting a run,
 * and read the recording once the wait for it has succeeded.
 */
#include "tests/tools/live/live_support.h"

#include "tests/tools/support/tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tarvok::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string; one still being written gives what it holds
// so far.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void Quiet(const char*) {}

}  // namespace

// A plain text search, not a parser: it takes the first match and needs exactly one space after
// the colon. The quotes keep "gaps" from matching inside a longer key. A value that is not a
// number reads as 0.
double JsonNumber(const std::string& json, const std::string& key) {
  const std::string quoted = "\"" + key + "\": ";
  const size_t at = json.find(quoted);
  if (at == std::string::npos) return -1;
  return std::strtod(json.c_str() + at + quoted.size(), nullptr);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& folder,
                                     const std::string& name)
    : outPath(folder + "/" + name + ".out"), errPath(folder + "/" + name + ".err") {
  pid = SpawnProgram(argv, outPath, errPath);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid > 0) {
    kill(pid, SIGKILL);
    ReapProgram(pid);
  }
}

// The guard matters: once the child is reaped pid is -1, and kill(-1, ...) would signal every
// process the user may signal.
void BackgroundProcess::Signal(int signal) const {
  if (pid > 0) kill(pid, signal);
}

// Reaping sets pid to -1 and keeps the status, so later calls return the same result at once. A
// child ended by a signal gives -1.
int BackgroundProcess::Wait(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (pid > 0) {
    int wstatus = 0;
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) {
      status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
      pid = -1;
      break;
    }
    // Checked after waitpid, so even a wait of 0 seconds looks once, which Running relies on.
    if (Clock::now() >= until) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}

// Not a pure query: when the child has ended, this call reaps it and stores its status.
bool BackgroundProcess::Running() { return Wait(0) == -2; }

std::string BackgroundProcess::Out() const { return ReadAll(outPath); }
std::string BackgroundProcess::Err() const { return ReadAll(errPath); }

DummyJackServer::DummyJackServer(int rate, int period, const std::string& folder) {
  // The process id separates test programs running side by side, the counter the servers within
  // one of them.
  static std::atomic<int> count{0};
  name = "tarvok-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
  // No D-Bus device reservation: the dummy backend has no device to reserve.
  setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
  jack_set_error_function(Quiet);
  jack_set_info_function(Quiet);
  // A client time-out of 10 s instead of JACK's half second: on a loaded machine a client's
  // opening or a callback of the test's own clients may take longer than that.
  process = new BackgroundProcess({"jackd", "-n", name, "-t", "10000", "-d", "dummy", "-r", std::to_string(rate),
                                   "-p", std::to_string(period)},
                                  folder, name);
  // Ready means that a client could really open. The loop gives up early when jackd exits, and
  // after 20 s otherwise.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until && process->Running()) {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                            &status, name.c_str());
    if (probe != nullptr) {
      jack_client_close(probe);
      ready = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  log = process->Err() + process->Out();
}

DummyJackServer::~DummyJackServer() {
  Stop();
}

// Does nothing on a second call, so a test may stop the server itself before the destructor does.
// If jackd was reaped by the first wait, the last one returns at once.
void DummyJackServer::Stop() {
  if (process == nullptr) return;
  process->Signal(SIGTERM);
  if (process->Wait(10) == -2) process->Signal(SIGKILL);
  process->Wait(10);
  delete process;
  process = nullptr;
}

TestPatch::TestPatch(const std::string& server, int channelCount) : channels(channelCount) {
  const auto flags = static_cast<jack_options_t>(JackNoStartServer | JackServerName);
  // A busy server may refuse an opening it could not answer in time; a few tries tell that from
  // a server that is gone.
  for (int attempt = 0; attempt < 10 && (player == nullptr || recorder == nullptr); ++attempt) {
    // Only the client still missing is retried; ten attempts make at most 1.8 s of pauses.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (player == nullptr) player = jack_client_open("player", flags, nullptr, server.c_str());
    if (recorder == nullptr) recorder = jack_client_open("recorder", flags, nullptr, server.c_str());
  }
  if (player == nullptr || recorder == nullptr) throw std::runtime_error("cannot open the test clients on " + server);
  for (int c = 0; c < channels; ++c) {
    outs.push_back(jack_port_register(player, ("out_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsOutput, 0));
    ins.push_back(jack_port_register(recorder, ("in_" + std::to_string(c + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                     JackPortIsInput, 0));
  }
  // JACK takes process callbacks only while a client is inactive, so they are set before
  // activation.
  jack_set_process_callback(player, OnPlay, this);
  jack_set_process_callback(recorder, OnRecord, this);
  if (jack_activate(player) != 0 || jack_activate(recorder) != 0) throw std::runtime_error("cannot activate the test clients");
}

TestPatch::~TestPatch() {
  if (player != nullptr) jack_client_close(player);
  if (recorder != nullptr) jack_client_close(recorder);
}

bool TestPatch::Connect(const std::string& client, double seconds) {
  // The client's ports exist before it is active, and cannot be connected until it is.
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  // All channels share one deadline. The port names are built from the names JACK reports, because
  // it may rename a client whose name is taken.
  for (int c = 0; c < channels; ++c) {
    const std::string n = std::to_string(c + 1);
    const std::string playerPort = std::string(jack_get_client_name(player)) + ":out_" + n;
    const std::string recorderPort = std::string(jack_get_client_name(recorder)) + ":in_" + n;
    while (jack_connect(player, playerPort.c_str(), (client + ":in_" + n).c_str()) != 0) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Not retried: the connection just made shows that the client is active.
    if (jack_connect(recorder, (client + ":out_" + n).c_str(), recorderPort.c_str()) != 0) return false;
  }
  return true;
}

int64_t TestPatch::Start(const std::vector<float>& samples, int64_t frames, double seconds) {
  state = 0;
  signal = samples;
  recorded.assign(static_cast<size_t>(frames * channels), 0.0f);
  recordFrames = frames;
  missed = 0;
  recordedFrames = 0;
  startFrame = -1;
  // Armed last, so a player callback that sees 1 also sees the new signal and the reset counters.
  state = 1;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (startFrame.load() < 0) {
    if (Clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return startFrame.load();
}

bool TestPatch::WaitRecorded(double seconds) {
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (recordedFrames.load() < recordFrames) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Reached only when the recording is complete; after a time-out the run stays as it is.
  state = 0;
  return true;
}

int TestPatch::OnPlay(jack_nframes_t frames, void* argument) {
  auto& patch = *static_cast<TestPatch*>(argument);
  const int64_t now = jack_last_frame_time(patch.player);
  if (patch.state.load() == 1) {
    // Stored before state becomes 2, so the recorder never sees a playing state without its start
    // frame.
    patch.startFrame = now;
    patch.playerNext = now;
    patch.state = 2;
  }
  const bool playing = patch.state.load() == 2;
  // Indexed by the server's clock, so that a period this client missed shows as a missed period.
  if (playing && now != patch.playerNext) patch.missed.fetch_add(1);
  patch.playerNext = now + frames;
  const int64_t total = static_cast<int64_t>(patch.signal.size()) / std::max(1, patch.channels);
  // When not playing, from equals total, so each frame fails n < total and comes out silent. With
  // 96000 samples in 2 channels, total is 48000.
  const int64_t from = playing ? now - patch.startFrame.load() : total;
  for (int c = 0; c < patch.channels; ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(patch.outs[static_cast<size_t>(c)], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      const int64_t n = from + i;
      out[i] = n >= 0 && n < total ? patch.signal[static_cast<size_t>(n * patch.channels + c)] : 0.0f;
    }
  }
  return 0;
}

int TestPatch::OnRecord(jack_nframes_t frames, void* argument) {
  auto& patch = *static_cast<TestPatch*>(argument);
  const int64_t start = patch.startFrame.load();
  const int64_t now = jack_last_frame_time(patch.recorder);
  if (patch.state.load() != 2 || start < 0) {
    // Forgets the expected frame, so the first period of a run is not counted as missed.
    patch.recorderNext = -1;
    return 0;
  }
  if (patch.recorderNext >= 0 && now != patch.recorderNext) patch.missed.fetch_add(1);
  patch.recorderNext = now + frames;
  for (int c = 0; c < patch.channels; ++c) {
    const auto* in = static_cast<const float*>(jack_port_get_buffer(patch.ins[static_cast<size_t>(c)], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      // The position comes from the server's clock: with start 1000 and now 1256, the first sample
      // goes to frame 256. A skipped period therefore leaves zeros in its place and does not shift
      // what follows.
      const int64_t n = now - start + i;
      if (n >= 0 && n < patch.recordFrames) patch.recorded[static_cast<size_t>(n * patch.channels + c)] = in[i];
    }
  }
  // Published after the samples are written, since WaitRecorded takes this count as the sign that
  // they are there. It is capped because the last period may run past the end.
  patch.recordedFrames = std::min<int64_t>(patch.recordFrames, now - start + frames);
  return 0;
}

int64_t TestPatch::FrameTime() const { return jack_frame_time(player); }

// Gives 0 also when the port does not exist, so a 0 alone does not prove zero latency.
jack_nframes_t TestPatch::ReportedLatency(const std::string& client) const {
  jack_port_t* port = jack_port_by_name(player, (client + ":out_1").c_str());
  if (port == nullptr) return 0;
  jack_latency_range_t range{};
  jack_port_get_latency_range(port, JackCaptureLatency, &range);
  return range.max;
}

uint32_t TestPatch::Rate() const { return jack_get_sample_rate(player); }

// The period belongs to the whole server, so this changes it for the connected tool as well.
void TestPatch::SetPeriod(uint32_t frames) { jack_set_buffer_size(player, frames); }

}  // namespace tarvok::testing

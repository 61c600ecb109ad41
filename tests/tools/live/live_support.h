// What the tests of tarvok live need around it: a JACK server with the dummy backend (no sound
// card, no root), the tool running in the background, and a test patch that plays a signal into
// the tool's input ports and records its output ports, frame-exactly in the server's time.
#pragma once

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvok::testing {

// A number of the tool's JSON summary ("key": number); -1 when it is not there.
double JsonNumber(const std::string& json, const std::string& key);

// A program started in the background with its standard output and error kept in files.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& captureFolder, const std::string& name);
  ~BackgroundProcess();  // kills it if it still runs
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  void Signal(int signal) const;
  // Waits up to `seconds`; the exit status, or -1 when it did not exit normally (-2: still running).
  int Wait(double seconds);
  bool Running();
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid = -1;      // the child, -1 once reaped
  int status = -2;     // its exit status once reaped
  std::string outPath, errPath;
};

// jackd -d dummy under a name of its own.
class DummyJackServer {
 public:
  DummyJackServer(int rate, int period, const std::string& captureFolder);
  ~DummyJackServer();

  const std::string& Name() const { return name; }
  bool Ready() const { return ready; }  // a client could connect
  const std::string& Log() const { return log; }
  void Stop();  // SIGTERM, then wait

 private:
  std::string name;                          // the server's name
  std::string log;                           // what it printed when it failed to start
  BackgroundProcess* process = nullptr;      // jackd
  bool ready = false;
};

// Two clients on one server: a player whose output ports feed the tool's inputs, and a recorder
// whose input ports take the tool's outputs (two clients, so the graph runs player, tool, recorder
// within one period).
class TestPatch {
 public:
  TestPatch(const std::string& server, int channels);
  ~TestPatch();
  TestPatch(const TestPatch&) = delete;
  TestPatch& operator=(const TestPatch&) = delete;

  // Waits until `client`'s ports exist and connects them; false on time-out.
  bool Connect(const std::string& client, double seconds);
  // Plays `signal` (interleaved, `channels` per frame) once, from the next period on, and records
  // `recordFrames` frames from that same frame. Returns once it started: the server's frame time
  // of the signal's first frame, or -1 on time-out.
  int64_t Start(const std::vector<float>& signal, int64_t recordFrames, double seconds);
  // Waits until everything is recorded; false on time-out.
  bool WaitRecorded(double seconds);
  // The server's current frame time (from the calling thread).
  int64_t FrameTime() const;
  // Periods the player or the recorder missed since Start (the server moved on without them).
  int64_t Missed() const { return missed.load(); }
  // Recorded output, interleaved.
  const std::vector<float>& Recorded() const { return recorded; }
  // The capture latency the tool reports on its first output port.
  jack_nframes_t ReportedLatency(const std::string& client) const;
  uint32_t Rate() const;
  void SetPeriod(uint32_t frames);

 private:
  static int OnPlay(jack_nframes_t frames, void* argument);
  static int OnRecord(jack_nframes_t frames, void* argument);

  int channels;
  jack_client_t* player = nullptr;
  jack_client_t* recorder = nullptr;
  std::vector<jack_port_t*> outs, ins;
  std::vector<float> signal;            // to play
  std::vector<float> recorded;          // what came back
  int64_t recordFrames = 0;
  std::atomic<int> state{0};            // 0 idle, 1 armed, 2 playing
  std::atomic<int64_t> startFrame{-1};  // frame time of the signal's first frame
  std::atomic<int64_t> missed{0};       // periods the player or recorder missed while playing
  int64_t playerNext = -1;              // the player's own: where its next period should start
  int64_t recorderNext = -1;            // the recorder's own
  std::atomic<int64_t> recordedFrames{0};
};

}  // namespace tarvok::testing

// tarvok measure's audio: two JACK clients on one server, a player whose output ports feed the
// chosen playback ports and a recorder whose input ports take the chosen capture ports. Two
// clients, so that what lies between them (a sound card's loudspeaker and microphone, or a client
// that simulates them) runs within the same period: the graph is player, loudspeaker, recorder.
// The sweep plays on each playback port in turn; every capture port records throughout, both
// frame-exactly in the server's time from one start frame.
//
// Threading: the two process callbacks run on JACK's real-time thread and only copy between the
// ports and buffers made before activation (no lock, no allocation, no system call); the calling
// thread connects, starts and waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/audio/whole_audio.h"

namespace tarvok {

struct MeasureSetup {
  std::string server;                 // JACK server name; empty: the default server
  std::string name = "tarvok-measure";  // the clients are NAME-play and NAME-record
  std::vector<std::string> play;      // playback ports, one take each, in turn
  std::vector<std::string> record;    // capture ports, recorded in every take
  std::vector<double> sweep;          // what each take plays
  int sweepRate = 0;                  // the sweep's rate: the server must run at it
};

struct MeasuredTakes {
  // One channel per take and capture port, take-major: channel t x record.size() + r is capture
  // port r during take t, from the take's first frame, as long as the sweep.
  AudioColumns recording;
  uint32_t period = 0;         // the server's
  int64_t latencyFrames = 0;   // the ports' reported playback plus capture latency (first of each)
};

// Throws UsageError for a port that is not there or goes the wrong way or a rate that is not
// the sweep's, and Failure when the server is not running, goes away, or runs periods without the
// clients while the sweep plays (the recording would have gaps).
MeasuredTakes MeasureTakes(const MeasureSetup& setup);

}  // namespace tarvok

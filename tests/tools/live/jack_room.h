// A JACK client that stands for loudspeakers in a room and the microphone that hears them, for
// the tests of tarvok measure: input ports speaker_1..N, one output port mic, and each speaker's
// sound reaching the microphone as a few delayed, scaled copies (the direct sound and its
// reflections). The truth of each speaker is those taps, so a test compares against them.
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

namespace tarvok::testing {

struct RoomPath {
  int delayFrames;
  float gain;
};

class JackRoom {
 public:
  // paths[s]: what speaker s sends to the microphone. Throws when the client cannot start.
  JackRoom(const std::string& server, const std::string& name, const std::vector<std::vector<RoomPath>>& paths);
  ~JackRoom();
  JackRoom(const JackRoom&) = delete;
  JackRoom& operator=(const JackRoom&) = delete;

  // Speaker s's impulse response as the microphone hears it, `frames` long.
  std::vector<double> Truth(size_t speaker, size_t frames) const;

 private:
  static int OnProcess(jack_nframes_t frames, void* argument);

  static constexpr size_t kHistory = 1 << 16;  // frames kept per speaker: longer than any path
  std::vector<std::vector<RoomPath>> paths;
  jack_client_t* client = nullptr;
  std::vector<jack_port_t*> speakers;
  jack_port_t* mic = nullptr;
  std::vector<std::vector<float>> history;  // per speaker, the last kHistory frames it played
  size_t written = 0;                       // the callback's own: frames taken so far
};

}  // namespace tarvok::testing

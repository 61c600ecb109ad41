/*
 * Simulates a room on a JACK server: what is played into the speaker ports comes out of the mic
 * port, each path adding a delayed and scaled copy. The constructor checks the paths and sets up
 * the ports before it activates the client; from then on JACK calls OnProcess, which keeps recent
 * input in one ring per speaker. Truth gives the same paths as an impulse response.
 */
#include "tests/tools/live/jack_room.h"

#include <stdexcept>

namespace tarvok::testing {

JackRoom::JackRoom(const std::string& server, const std::string& name, const std::vector<std::vector<RoomPath>>& given)
    : paths(given), history(given.size(), std::vector<float>(kHistory, 0.0f)) {
  for (const auto& speaker : paths) {
    for (const RoomPath& path : speaker) {
      // A block is stored whole before it is read back, so delay and block together must fit the
      // ring; this leaves half of it for the block.
      if (path.delayFrames < 0 || static_cast<size_t>(path.delayFrames) >= kHistory / 2) {
        throw std::invalid_argument("a room path longer than the room keeps");
      }
    }
  }
  client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), nullptr,
                            server.c_str());
  if (client == nullptr) throw std::runtime_error("cannot open the room client on " + server);
  for (size_t s = 0; s < paths.size(); ++s) {
    speakers.push_back(jack_port_register(client, ("speaker_" + std::to_string(s + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0));
  }
  mic = jack_port_register(client, "mic", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, OnProcess, this);
  if (jack_activate(client) != 0) throw std::runtime_error("cannot activate the room client");
}

// Closing the client ends the callbacks before the members they use are destroyed.
JackRoom::~JackRoom() { jack_client_close(client); }

// Paths with equal delays add up. The frames must exceed the speaker's longest delay, which is
// used as an index unchecked.
std::vector<double> JackRoom::Truth(size_t speaker, size_t frames) const {
  std::vector<double> response(frames, 0.0);
  for (const RoomPath& path : paths[speaker]) response[static_cast<size_t>(path.delayFrames)] += path.gain;
  return response;
}

int JackRoom::OnProcess(jack_nframes_t frames, void* argument) {
  JackRoom& room = *static_cast<JackRoom*>(argument);
  auto* out = static_cast<float*>(jack_port_get_buffer(room.mic, frames));
  for (size_t s = 0; s < room.speakers.size(); ++s) {
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(room.speakers[s], frames));
    for (jack_nframes_t n = 0; n < frames; ++n) room.history[s][(room.written + n) % kHistory] = samples[n];
  }
  for (jack_nframes_t n = 0; n < frames; ++n) {
    const size_t now = room.written + n + kHistory;  // kept above every delay, so that the index never wraps below 0
    float sum = 0.0f;
    for (size_t s = 0; s < room.paths.size(); ++s) {
      for (const RoomPath& path : room.paths[s]) {
        sum += path.gain * room.history[s][(now - static_cast<size_t>(path.delayFrames)) % kHistory];
      }
    }
    out[n] = sum;
  }
  room.written += frames;
  return 0;
}

}  // namespace tarvok::testing

// A connection to a running JACK server, for the commands that play or record through one (live,
// measure). It never starts a server: one that is not running is a clear error. libjack's own
// messages go to stderr under the command's name, except while a server is being looked for.
#pragma once

#include <jack/jack.h>

#include <string>

namespace tarvok {

class JackClient {
 public:
  // `command` prefixes libjack's messages ("tarvok live"); `server` empty: the default server.
  JackClient(const std::string& command, const std::string& name, const std::string& server);
  ~JackClient();
  JackClient(const JackClient&) = delete;
  JackClient& operator=(const JackClient&) = delete;

  jack_client_t* Get() const { return client; }
  void Activate();
  void Deactivate();

 private:
  jack_client_t* client = nullptr;  // our connection to the server
  bool active = false;              // between Activate and Deactivate
};

}  // namespace tarvok

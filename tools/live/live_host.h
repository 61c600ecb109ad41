// tarvok live: the effect in a real-time audio graph. A JACK client plays the audio engine's
// part: it locks the effect at the server's rate with the server's period as the buffer size and
// calls APOProcess from the JACK process callback, for N input and N output ports.
//
// Threading: the process callback runs on JACK's real-time thread and does only the work of one
// period (copies, APOProcess, a few atomics). Everything else (locking, relocking when the server
// changes its rate or period, re-importing the machine file, the status line) runs on the thread
// that called RunLive, which also takes the levels and load the callback measured a few times a
// second for the panel's Live page (tools/live/live_meters.h, tools/live/live_panel.h).
#pragma once

#include <cstdint>
#include <string>

namespace tarvok {

struct LiveOptions {
  std::string registry;     // machine file, re-imported when it changes; empty: the default machine
  std::string endpoint;     // render endpoint GUID; empty: the machine's first active one
  std::string module;       // module path override; empty: the usual one
  std::string name = "tarvok";  // the JACK client's name
  std::string server;       // JACK server name; empty: the default server ($JACK_DEFAULT_SERVER)
  int channels = 2;         // input and output ports
  double seconds = 0;       // stop after this long; 0: run until a signal
  bool json = false;        // the summary at the end as JSON
  bool panel = false;       // serve the control panel beside the stream, with its Live page
  int panelPort = 0;        // the panel's port; 0: any free one
  bool noOpen = false;      // print the panel's address only; do not start the browser
};

// Runs until SIGINT/SIGTERM, the time limit, or the server going away; returns the exit status.
// Throws UsageError or Failure when it cannot start.
int RunLive(const LiveOptions& options);

}  // namespace tarvok

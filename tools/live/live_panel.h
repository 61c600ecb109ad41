// tarvok live --panel: the control panel served beside the live stream. It runs as a `tarvok
// panel` process of its own on the same machine file: its pages read and change the file as that
// command does (the live host takes their changes from the file as it takes any edit, so the
// effect cross-fades them in), and its work (uploads, designs) never touches the registry the
// running effect reads. The live host's control thread feeds it the Live page's figures over a
// socket; the end of the feed (live stopping) stops the panel.
#pragma once

#include <sys/types.h>

#include <string>

namespace tarvok {

class LivePanel {
 public:
  // Starts `tarvok panel --registry REGISTRY --live-feed FD [--port N] [--no-open]`; it prints
  // its address itself. Throws Failure when it cannot be started.
  LivePanel(const std::string& registry, int port, bool noOpen);
  ~LivePanel();  // ends the feed and waits for the panel to stop
  LivePanel(const LivePanel&) = delete;
  LivePanel& operator=(const LivePanel&) = delete;

  // Sends one record (JSON text); dropped when the panel has not read the ones before (never
  // waits, never raises SIGPIPE).
  void Publish(const std::string& record);
  // Whether the panel ended by itself (e.g. its port was taken), and its exit status then.
  bool Ended(int& status);

 private:
  int feed = -1;      // our end of the socket pair, non-blocking
  pid_t child = -1;   // the panel; -1 once reaped
  std::string unsent; // the rest of a record the socket did not take at once
};

// What ends each record on the feed: JSON text never holds a NUL.
inline constexpr char kLiveFeedSeparator = '\0';
// The descriptor the panel reads the feed from.
inline constexpr int kLiveFeedDescriptor = 3;

}  // namespace tarvok

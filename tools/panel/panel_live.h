// The Live page's data in a panel that `tarvok live --panel` started: the newest record of figures
// the live host sent over its feed (tools/live_panel.h), kept by a thread that reads the feed.
// The feed's end means live has stopped, and the panel stops with it. A panel started on its own
// has no feed and says so.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace tarvok {

class PanelServer;

class PanelLiveFeed {
 public:
  // `descriptor`: the feed; -1 for a panel started on its own.
  explicit PanelLiveFeed(int descriptor);
  ~PanelLiveFeed();
  PanelLiveFeed(const PanelLiveFeed&) = delete;
  PanelLiveFeed& operator=(const PanelLiveFeed&) = delete;

  bool Fed() const { return descriptor >= 0; }
  // The feed has ended (live stopped).
  bool Ended() const { return ended.load(); }
  // The newest record; empty before the first.
  std::string Latest() const;

 private:
  void Read();

  int descriptor = -1;
  std::thread reader;
  mutable std::mutex latestLock;  // guards `latest` (the reader thread writes it, handlers read it)
  std::string latest;
  std::atomic<bool> ended{false};
};

// GET /api/live: the newest figures, or {"live": false} without a feed.
void AddLiveRoutes(PanelServer& server, const PanelLiveFeed& feed);

}  // namespace tarvok

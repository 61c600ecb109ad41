#include "tools/panel/panel_live.h"

#if !defined(_WIN32)
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "tools/base/json_writer.h"
#include "tools/panel/panel_server.h"

namespace tarvok {
namespace {

// Records end with a NUL (as the live host writes them: JSON text holds none).
constexpr char kSeparator = '\0';
constexpr size_t kLongestRecord = 1u << 20;  // far more than 64 channels' figures

}  // namespace

PanelLiveFeed::PanelLiveFeed(int fd) : descriptor(fd) {
  if (descriptor >= 0) reader = std::thread([this] { Read(); });
}

PanelLiveFeed::~PanelLiveFeed() {
  if (descriptor < 0) return;
#if !defined(_WIN32)
  ::shutdown(descriptor, SHUT_RDWR);  // wakes the reader
#endif
  reader.join();
#if !defined(_WIN32)
  ::close(descriptor);
#endif
}

std::string PanelLiveFeed::Latest() const {
  const std::lock_guard<std::mutex> lock(latestLock);
  return latest;
}

void PanelLiveFeed::Read() {
#if !defined(_WIN32)
  std::string pending;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    // Only the newest whole record matters.
    std::string record;
    bool whole = false;
    for (size_t end = pending.find(kSeparator); end != std::string::npos; end = pending.find(kSeparator)) {
      record = pending.substr(0, end);
      pending.erase(0, end + 1);
      whole = true;
    }
    if (whole) {
      const std::lock_guard<std::mutex> lock(latestLock);
      latest = std::move(record);
    }
    if (pending.size() > kLongestRecord) break;  // not the live host's feed
  }
#endif
  ended.store(true);
}

void AddLiveRoutes(PanelServer& server, const PanelLiveFeed& feed) {
  // Asked a few times a second: answered beside the other handlers, under the feed's own lock.
  server.GetConcurrently("/api/live", [&feed](const PanelRequest&) {
    std::string latest = feed.Fed() ? feed.Latest() : "";
    if (latest.empty()) {
      JsonWriter json;
      json.BeginObject().Key("live").Bool(false).Key("started").Bool(feed.Fed()).EndObject();
      latest = json.Text();
    }
    return PanelReply::Json(std::move(latest));
  });
}

}  // namespace tarvok

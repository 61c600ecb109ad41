#include "tools/live/live_panel.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/base/tool_error.h"

extern char** environ;

namespace tarvok {

LivePanel::LivePanel(const std::string& registry, int port, bool noOpen) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw Failure(std::string("live --panel: cannot make the panel's feed: ") + std::strerror(errno));
  }
  // The panel's end goes to its descriptor 3; kept above it here, so that the move is a real one
  // (dup2 onto itself would leave close-on-exec set).
  const int panelEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
  ::close(ends[1]);
  feed = ends[0];
  if (panelEnd < 0 || ::fcntl(feed, F_SETFL, O_NONBLOCK) != 0) {
    const int error = errno;
    if (panelEnd >= 0) ::close(panelEnd);
    ::close(feed);
    throw Failure(std::string("live --panel: cannot make the panel's feed: ") + std::strerror(error));
  }
  std::vector<std::string> words = {"tarvok", "panel", "--registry", registry, "--live-feed",
                                    std::to_string(kLiveFeedDescriptor)};
  if (port != 0) words.insert(words.end(), {"--port", std::to_string(port)});
  if (noOpen) words.push_back("--no-open");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, panelEnd, kLiveFeedDescriptor);
  // This very program, whatever name it was started by.
  const int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(panelEnd);
  if (failed != 0) {
    ::close(feed);
    throw Failure(std::string("live --panel: cannot start the panel: ") + std::strerror(failed));
  }
}

LivePanel::~LivePanel() {
  ::shutdown(feed, SHUT_RDWR);
  ::close(feed);
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void LivePanel::Publish(const std::string& record) {
  if (unsent.empty()) {
    unsent = record;
    unsent += kLiveFeedSeparator;
  } else {
    // The panel is behind: this record is dropped, the one under way finished first.
  }
  const ssize_t sent = ::send(feed, unsent.data(), unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) unsent.erase(0, static_cast<size_t>(sent));
  if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) unsent.clear();  // the panel is gone
}

bool LivePanel::Ended(int& status) {
  if (child <= 0) return false;
  int raw = 0;
  if (::waitpid(child, &raw, WNOHANG) != child) return false;
  child = -1;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
  return true;
}

}  // namespace tarvok

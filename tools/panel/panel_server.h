// The panel's web server: listens on the loopback address only and answers only requests that
// carry the panel's token and a loopback Host header, so that neither another machine nor a web
// page the user visits (directly or through a name that resolves to 127.0.0.1) can drive it.
// Handlers get the request as plain data and never see the web library.
//
// Threading: the library serves connections on threads of its own; the handlers run one at a
// time under the server's lock (but those added by GetConcurrently) (the process has one registry, and the machine is read and
// written as a whole), so a handler needs no locking of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvok {

// One part of a form the page posted: a text field (no file name) or an uploaded file.
struct PanelUpload {
  std::string filename;  // as the browser named it; empty for a text field
  std::string content;   // the bytes
};

struct PanelRequest {
  std::multimap<std::string, std::string> query;  // URL parameters (the token among them)
  std::multimap<std::string, PanelUpload> form;   // multipart fields in the order posted

  // A URL parameter or text field, `fallback` when absent.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  bool Has(const std::string& name) const;
  // A field as a number; `fallback` when absent or empty; throws UsageError naming the field.
  double Number(const std::string& name, double fallback) const;
  int Whole(const std::string& name, int fallback) const;
  // An uploaded file; throws UsageError naming `what` when the form has none, or when it is
  // larger than `maxBytes`.
  const PanelUpload& File(const std::string& name, const std::string& what, size_t maxBytes) const;
};

struct PanelReply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string downloadName;  // set: the browser saves the body under this name

  static PanelReply Json(std::string json);
  static PanelReply Download(std::string body, std::string name, std::string contentType);
};

// A handler throws UsageError (the request is wrong: 400), Failure (the work could not be done:
// 422) or PanelRefusal (this panel may not do it at all, e.g. write a read-only machine: 403);
// the page shows the message.
class PanelRefusal : public std::runtime_error {
 public:
  explicit PanelRefusal(const std::string& why) : std::runtime_error(why) {}
};

using PanelHandler = std::function<PanelReply(const PanelRequest&)>;

// The largest request body the server reads at all; handlers set smaller limits per file.
inline constexpr size_t kPanelMaxRequestBytes = 64u << 20;

class PanelServer {
 public:
  // Binds 127.0.0.1:`port` (0: a free port); throws Failure saying why it cannot.
  PanelServer(std::string token, int port);
  ~PanelServer();
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;

  int Port() const { return port; }
  // The address to open: http://127.0.0.1:PORT/?token=TOKEN
  std::string Address() const;

  void Get(const std::string& path, PanelHandler handler);
  // A handler that touches neither the registry nor the machine (it keeps its own lock): it is not
  // held up by a long request such as a design.
  void GetConcurrently(const std::string& path, PanelHandler handler);
  void Post(const std::string& path, PanelHandler handler);
  // A page or script served as is at `path`, "__TOKEN__" in it replaced by the token.
  void Asset(const std::string& path, const std::string& contentType, const std::string& content);

  // Serves until `keepGoing` returns false (asked a few times a second) or the server fails.
  void Serve(const std::function<bool()>& keepGoing);

 private:
  struct Library;
  std::unique_ptr<Library> library;  // the web library's server and the handlers' lock
  std::string token;                 // what every request must carry
  int port = 0;                      // bound port
};

}  // namespace tarvok

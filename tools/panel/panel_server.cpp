/*
 * Wraps an httplib server so that route handlers see only plain request and reply structs. The
 * constructor binds the port and installs the Host and token checks, which run before routing;
 * routes are then added, and Serve starts accepting connections. A request that passes the checks
 * is converted, run through its handler under one shared lock unless the route opted out, and
 * written back, with exceptions turned into JSON errors. Static assets skip the conversion and the
 * lock, since they answer from a text fixed at registration.
 */
#include "tools/panel/panel_server.h"

// The web library brings the system's socket headers; on Windows they must come before any
// other inclusion of windows.h.
#include <httplib.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "tools/base/json_writer.h"
#include "tools/base/tool_error.h"
#include "tools/panel/panel_token.h"

namespace tarvok {
namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kTokenHeader = "X-Panel-Token";

// What every answer carries: nothing is cached or framed, the token never leaves in a Referer,
// and the page may only run its own scripts and talk to its own address.
void SecureHeaders(httplib::Response& response) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Referrer-Policy", "no-referrer");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
                      "form-action 'none'; frame-ancestors 'none'; base-uri 'none'");
}

// Answers in plain text, not the JSON of ErrorReply, because it is used before routing, where no
// handler has run.
void Refuse(httplib::Response& response, int status, const std::string& why) {
  SecureHeaders(response);
  response.status = status;
  response.set_content("refused: " + why + "\n", "text/plain");
}

// Copies names, values and file contents, so a handler's data does not depend on httplib's types.
// Query and form stay apart, which lets Value prefer the form.
PanelRequest Convert(const httplib::Request& request) {
  PanelRequest converted;
  for (const auto& [name, value] : request.params) converted.query.emplace(name, value);
  for (const auto& [name, part] : request.files) converted.form.emplace(name, PanelUpload{part.filename, part.content});
  return converted;
}

void Answer(const PanelReply& reply, httplib::Response& response) {
  SecureHeaders(response);
  response.status = reply.status;
  if (!reply.downloadName.empty()) {
    response.set_header("Content-Disposition", "attachment; filename=\"" + reply.downloadName + "\"");
  }
  response.set_content(reply.body, reply.contentType.c_str());
}

// Json leaves the status at its default of 200, so the error status has to be set afterwards.
PanelReply ErrorReply(int status, const std::string& message) {
  JsonWriter json;
  json.BeginObject().Key("error").String(message).EndObject();
  PanelReply reply = PanelReply::Json(json.Text());
  reply.status = status;
  return reply;
}

}  // namespace

struct PanelServer::Library {
  httplib::Server server;
  std::mutex handlers;  // one handler at a time (see the header)

  // Adapts a PanelHandler to httplib. The lambda keeps a pointer to this Library for its mutex, so
  // the Library must outlive the routes; it does, as it owns the server that holds them.
  httplib::Server::Handler Wrap(PanelHandler handler, bool locked = true) {
    return [this, handler = std::move(handler), locked](const httplib::Request& request, httplib::Response& response) {
      const PanelRequest converted = Convert(request);
      PanelReply reply;
      {
        // Created unlocked so that one code path serves both kinds of route. The enclosing block
        // releases the lock before Answer, so filling in the response does not hold up the next
        // handler.
        std::unique_lock<std::mutex> lock(handlers, std::defer_lock);
        if (locked) lock.lock();
        try {
          reply = handler(converted);
        } catch (const PanelRefusal& error) {
          reply = ErrorReply(403, error.what());
        } catch (const UsageError& error) {
          reply = ErrorReply(400, error.what());
        } catch (const Failure& error) {
          // PanelRefusal derives from std::runtime_error, so the specific catches must stay above
          // the std::exception one; below it, a refusal would be reported as 500 instead of 403.
          reply = ErrorReply(422, error.what());
        } catch (const std::exception& error) {
          reply = ErrorReply(500, std::string("unexpected failure: ") + error.what());
        }
      }
      Answer(reply, response);
    };
  }
};

std::string PanelRequest::Value(const std::string& name, const std::string& fallback) const {
  // A form field wins over a URL parameter of the same name. A field with a file name is an
  // upload, so it is passed over here and its bytes are never returned as text.
  if (const auto field = form.find(name); field != form.end() && field->second.filename.empty()) {
    return field->second.content;
  }
  if (const auto parameter = query.find(name); parameter != query.end()) return parameter->second;
  return fallback;
}

bool PanelRequest::Has(const std::string& name) const { return form.count(name) != 0 || query.count(name) != 0; }

double PanelRequest::Number(const std::string& name, double fallback) const {
  const std::string text = Value(name);
  if (text.empty()) return fallback;
  size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must be consumed: "12x" stops at 2 of 3 characters and is rejected. Text that
  // stod cannot convert, such as "abc", or a value out of range leaves used at 0, which fails the
  // same test because empty text has already returned.
  if (used != text.size()) throw UsageError(name + " " + text + ": not a number");
  return value;
}

int PanelRequest::Whole(const std::string& name, int fallback) const {
  const double value = Number(name, fallback);
  // The range test is negated so that NaN, which stod accepts, fails it too. The limit also keeps
  // the cast to int defined. "48000.0" passes as 48000, while 2.5 differs from its floor of 2 and
  // is refused.
  if (!(value >= -1e9 && value <= 1e9) || value != std::floor(value)) {
    throw UsageError(name + " " + Value(name) + ": not a whole number");
  }
  return static_cast<int>(value);
}

const PanelUpload& PanelRequest::File(const std::string& name, const std::string& what, size_t maxBytes) const {
  const auto field = form.find(name);
  if (field == form.end() || field->second.filename.empty()) throw UsageError("choose " + what + " to upload");
  if (field->second.content.size() > maxBytes) {
    throw UsageError(field->second.filename + ": " + std::to_string(field->second.content.size()) +
                     " bytes, more than the " + std::to_string(maxBytes) + " that " + what + " may have");
  }
  return field->second;
}

PanelReply PanelReply::Json(std::string json) {
  PanelReply reply;
  reply.body = std::move(json);
  return reply;
}

PanelReply PanelReply::Download(std::string body, std::string name, std::string contentType) {
  PanelReply reply;
  reply.body = std::move(body);
  reply.downloadName = std::move(name);
  reply.contentType = std::move(contentType);
  return reply;
}

PanelServer::PanelServer(std::string token, int port) : library(std::make_unique<Library>()), token(std::move(token)) {
  if (port < 0 || port > 65535) throw UsageError("--port " + std::to_string(port) + ": must be 0 to 65535");
  httplib::Server& server = library->server;
  server.set_payload_max_length(kPanelMaxRequestBytes);
  // The port is this panel's alone: the library's default on Linux (SO_REUSEPORT) would let a
  // second server of the same user listen on it too and take half of the connections.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
#if defined(_WIN32)
    // On Windows SO_REUSEADDR would let another socket bind the same port, so exclusive use is
    // requested instead.
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));  // a restart may take the port at once
#endif
  });
  // Handled ends the request with the refusal already written; Unhandled lets routing go on. The
  // lambda reads the port and token members through this when a request arrives, so it sees the
  // port bound further down, and the object must not move, which the deleted copy operations
  // ensure.
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // The Host a browser sends is the name it resolved: a page of another site that rebinds its
    // name to 127.0.0.1 still sends its own name and is refused here.
    const std::string host = request.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(this->port);
    if (host != kLoopback + suffix && host != "localhost" + suffix) {
      Refuse(response, 403, "the Host header is not this panel's loopback address");
      return httplib::Server::HandlerResponse::Handled;
    }
    std::string given = request.get_header_value(kTokenHeader);
    // The query token counts only when the header is missing or empty; a wrong header is refused
    // even if the URL carries the right token.
    if (given.empty() && request.has_param("token")) given = request.get_param_value("token");
    if (!TokensEqual(given, this->token)) {
      Refuse(response, 403, "no valid token (open the address that tarvok panel printed)");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // httplib also calls this for error statuses set by handlers, so a body already present, such
    // as ErrorReply's JSON, must be kept.
    if (response.body.empty()) response.set_content("not found\n", "text/plain");
  });
  if (port == 0) {
    // With port 0 the system picks the port, and the member must hold the real number because the
    // Host check and Address use it.
    this->port = server.bind_to_any_port(kLoopback);
    if (this->port <= 0) throw Failure("panel: cannot listen on 127.0.0.1");
  } else {
    if (!server.bind_to_port(kLoopback, port)) {
      throw Failure("panel: cannot listen on 127.0.0.1:" + std::to_string(port) +
                    " (is another program using it? give another --port, or 0 for any free one)");
    }
    this->port = port;
  }
}

PanelServer::~PanelServer() = default;

std::string PanelServer::Address() const {
  return "http://" + std::string(kLoopback) + ":" + std::to_string(port) + "/?token=" + token;
}

void PanelServer::Get(const std::string& path, PanelHandler handler) {
  library->server.Get(path, library->Wrap(std::move(handler)));
}

void PanelServer::GetConcurrently(const std::string& path, PanelHandler handler) {
  library->server.Get(path, library->Wrap(std::move(handler), false));
}

void PanelServer::Post(const std::string& path, PanelHandler handler) {
  library->server.Post(path, library->Wrap(std::move(handler)));
}

void PanelServer::Asset(const std::string& path, const std::string& contentType, const std::string& content) {
  std::string served = content;
  // The 9 is the length of the placeholder and must change with it. The search resumes where the
  // token was inserted, so the token must not contain the placeholder itself.
  for (size_t at = served.find("__TOKEN__"); at != std::string::npos; at = served.find("__TOKEN__", at)) {
    served.replace(at, 9, token);
  }
  library->server.Get(path, [served, contentType](const httplib::Request&, httplib::Response& response) {
    SecureHeaders(response);
    response.set_content(served, contentType.c_str());
  });
}

void PanelServer::Serve(const std::function<bool()>& keepGoing) {
  httplib::Server& server = library->server;
  // listen_after_bind blocks until the server stops, hence the separate thread. The port was bound
  // in the constructor.
  std::thread listener([&server] { server.listen_after_bind(); });
  // The server's own thread does the work; this one only watches for the end (Ctrl-C).
  while (keepGoing()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Stopping makes listen_after_bind return; joining first would wait on a server still running.
  server.stop();
  listener.join();
}

}  // namespace tarvok

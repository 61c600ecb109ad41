/*
 * Connects to an already running JACK server and ties the connection to the object's lifetime: the
 * constructor opens the client or throws, and the destructor deactivates it if needed before
 * closing it.
 */
#include "tools/live/jack_client.h"

#include <atomic>
#include <cstdio>

#include "tools/base/tool_error.h"

namespace tarvok {
namespace {

// libjack reports on stderr; while we look for a server its complaints would only repeat ours.
std::atomic<bool> jackQuiet{false};
char jackPrefix[64] = "tarvok";  // set before any client opens, read by libjack's threads
extern "C" void OnJackMessage(const char* message) {
  if (!jackQuiet.load()) std::fprintf(stderr, "%s: JACK: %s\n", jackPrefix, message);
}

}  // namespace

JackClient::JackClient(const std::string& command, const std::string& name, const std::string& server) {
  std::snprintf(jackPrefix, sizeof(jackPrefix), "%s", command.c_str());
  jack_status_t status{};
  jack_set_error_function(OnJackMessage);
  jack_set_info_function(OnJackMessage);
  jackQuiet = true;
  // JackServerName makes jack_client_open read the extra server argument, so the flag and that
  // argument must be passed together or not at all.
  const auto flags = static_cast<jack_options_t>(JackNoStartServer | (server.empty() ? 0 : JackServerName));
  client = server.empty() ? jack_client_open(name.c_str(), flags, &status)
                          : jack_client_open(name.c_str(), flags, &status, server.c_str());
  jackQuiet = false;
  // Throwing here means the destructor never runs, so jack_client_close never gets a null client.
  if (client == nullptr) {
    const std::string which = server.empty() ? "the default JACK server" : "JACK server " + server;
    throw Failure("cannot connect to " + which + ((status & JackServerFailed) ? ": no server is running" : "") +
                  " (start one, e.g. jackd -d dummy, or run on a PipeWire desktop with pw-jack)");
  }
}

JackClient::~JackClient() {
  if (active) jack_deactivate(client);
  jack_client_close(client);
}

void JackClient::Activate() {
  if (jack_activate(client) != 0) throw Failure("the JACK server refused to activate the client");
  // Set only after success, so a refused activation is not deactivated later.
  active = true;
}

void JackClient::Deactivate() {
  if (active) jack_deactivate(client);
  // Cleared so that a repeated call or the destructor does not deactivate twice.
  active = false;
}

}  // namespace tarvok

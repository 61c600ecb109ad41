// tarvok live: the command line of the live host.
#include <CLI/CLI.hpp>

#include <memory>

#include "apo/settings/registry_layout.h"
#include "tools/commands/commands.h"
#include "tools/live/live_host.h"

namespace tarvok {

// Declares the options and leaves the work to RunLive. Values are checked singly, during parsing;
// a combination, such as --panel without --registry, is passed on to RunLive as given.
void AddLiveCommand(CLI::App& app, CommandRun& run) {
  // Shared because the options are bound to its fields and are filled in only after this function
  // has returned; the stored `run` holds the last reference while the stream plays.
  auto options = std::make_shared<LiveOptions>();
  CLI::App* live = app.add_subcommand("live", "Run the effect live as a JACK client, with settings changed while it plays");
  // The preset value's name is taken from the registry layout, so the help follows that constant.
  // The figures in the text, such as 150 ms and 8191 frames, are plain words and must be kept in
  // step with the code by hand.
  live->footer(
      "Loads the machine as render does, connects to a running JACK server (it never starts one),\n"
      "locks the effect at the server's rate with the server's period as the buffer size, and calls\n"
      "APOProcess from the JACK process callback for N input ports (in_1..in_N) and N output ports\n"
      "(out_1..out_N). Connect them with jack_connect, qjackctl or a desktop patchbay; on a PipeWire\n"
      "desktop start it as `pw-jack tarvok live`. The output ports report the effect's latency.\n"
      "While it runs, an edit of the machine file (tarvok machine set, or an editor) is taken into the\n"
      "running registry once the file has been unchanged for 150 ms, so the effect's own watchers see\n"
      "it and cross-fade as on Windows; a file that does not parse is reported and the running\n"
      "configuration kept. A new preset in the file (\"" +
      std::string(kDefaultPresetValue.Text()) + "\" or the endpoint's) starts a second\n"
      "effect instance with it, and the two outputs are cross-faded over 8191 frames. A new rate or\n"
      "period from the server relocks the effect. SIGINT, SIGTERM or SIGHUP (its terminal closed)\n"
      "stops it cleanly (exit status 0); a server that goes away ends it with status 1.\n"
      "On a terminal a status line shows rate, period, the callback's load (its time as a share of the\n"
      "period, mean and worst), xruns, the stages and the last change.\n"
      "With --panel the control panel (as tarvok panel serves it) runs beside the stream on the same\n"
      "machine file: its changes reach the effect as any edit of the file does, and its Live page shows\n"
      "the levels in and out per channel, the load, the xruns and the last change a few times a second.");
  live->add_option("--registry", options->registry,
                   "Machine registry file to run on, watched for edits (default: the built-in default machine)");
  live->add_option("--endpoint", options->endpoint,
                   "Render endpoint GUID (default: the machine's first active render endpoint)");
  // The range includes both ends: 1 and 64 are accepted, while 0 or 65 ends the parse with an
  // error before RunLive is reached.
  live->add_option("--channels", options->channels, "Input and output ports (default 2)")->check(CLI::Range(1, 64));
  live->add_option("--name", options->name, "JACK client name (default tarvok)");
  live->add_option("--server", options->server, "JACK server name (default: $JACK_DEFAULT_SERVER, else the default server)");
  // Zero passes this check and a negative length does not, so RunLive can be handed an explicit 0.
  live->add_option("--seconds", options->seconds, "Stop after this many seconds (default: run until stopped)")
      ->check(CLI::NonNegativeNumber);
  live->add_option("--module", options->module,
                   "The effect module to load (default: $TARVOK_MODULE, else the one built with this tool)");
  live->add_flag("--json", options->json, "Print the summary at the end as JSON");
  live->add_flag("--panel", options->panel,
                 "Serve the control panel beside the stream (with --registry), with a Live page of levels, load, "
                 "xruns and the last change");
  // 65535 is the highest number a 16-bit TCP port can have. Zero is let through as well; to a
  // socket's bind it means that the system picks a free port.
  live->add_option("--port", options->panelPort, "The panel's port on 127.0.0.1 (default: any free one)")
      ->check(CLI::Range(0, 65535));
  live->add_flag("--no-open", options->noOpen, "Only print the panel's address; do not start the browser");
  // Parsing only stores the work; the host starts when `run` is called. RunLive's result is handed
  // on as the exit status, so a stream that ended badly can report it without an exception.
  live->callback([options, &run] { run = [options] { return RunLive(*options); }; });
}

}  // namespace tarvok

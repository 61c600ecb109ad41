// tarvok demo: the test signal through the default machine, with a bypass toggle in the middle.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "tools/audio/audio_file.h"
#include "tools/audio/demo_signal.h"
#include "tools/base/tool_error.h"
#include "tools/commands/commands.h"
#include "tools/render/render.h"

namespace tarvok {
namespace {

struct DemoCommandLine {
  std::string folder = "demo";  // where in.wav and out.wav go
  double seconds = 8.0;         // length of the test signal
  std::string module;           // module path override
  bool json = false;
};

// Writes the signal to in.wav, renders that file to out.wav and prints the summary. Problems leave
// as UsageError or Failure, so the only status returned is 0.
int RunDemo(const DemoCommandLine& line) {
  // Written as a negated range so that NaN is refused too: each comparison with NaN is false,
  // whereas `seconds < 1 || seconds > 600` would let it through.
  if (!(line.seconds >= 1.0 && line.seconds <= 600.0)) {
    char given[32];
    std::snprintf(given, sizeof(given), "%g", line.seconds);
    throw UsageError(std::string("--seconds ") + given + ": must be 1 to 600");
  }
  // With the error_code form a folder that already exists is no error, and a real one becomes a
  // Failure naming the folder instead of a filesystem_error.
  std::error_code error;
  std::filesystem::create_directories(line.folder, error);
  if (error) throw Failure(line.folder + ": cannot create the folder: " + error.message());
  constexpr int kRate = 48000;
  const std::string input = (std::filesystem::path(line.folder) / "in.wav").string();
  const std::string output = (std::filesystem::path(line.folder) / "out.wav").string();
  // The options below carry only the path of this file, so it has to be written before Render is
  // called.
  WritePcm16WavFile(input, kRate, 2, DemoSignal(kRate, line.seconds));

  RenderOptions options;
  options.input = input;
  options.output = output;
  options.module = line.module;
  // Halfway through, the endpoint asks for a bypass: the correction, 3D and auto volume fade out
  // over 8191 frames.
  SettingChange bypass = ParseSettingChange(line.seconds / 2.0, "BypassRequest=1");
  // For the default 8 seconds the change is set at 4.0 s; at the shortest length, 1 second, it is
  // set at 0.5 s.
  options.changes.push_back(bypass);
  const RenderSummary summary = Render(options);
  // The introduction below is left out here, so that standard output holds nothing but the JSON.
  if (line.json) {
    std::fputs(summary.Json().c_str(), stdout);
  } else {
    std::printf("demo: %s is the test signal (%.1f s of 48 kHz stereo: chord pad, drums, a sweep);\n"
                "%s is what the effect made of it on the default machine, processed for the first\n"
                "%.1f s and bypassed after that (the change cross-fades over 8191 frames).\n\n",
                input.c_str(), line.seconds, output.c_str(), line.seconds / 2.0);
    std::fputs(summary.Text().c_str(), stdout);
  }
  return 0;
}

}  // namespace

void AddDemoCommand(CLI::App& app, CommandRun& run) {
  // CLI11 fills these fields while it parses, after this function has returned. The copies of the
  // pointer in the callback and in `run` keep the object alive until the work is done.
  auto line = std::make_shared<DemoCommandLine>();
  CLI::App* demo = app.add_subcommand(
      "demo",
      "Render a test signal through the default machine, with a bypass toggle in the middle");
  demo->footer("Render a built-in test signal through the default machine, with one bypass toggle in the\n"
      "middle so the cross-fade is audible: writes FOLDER/in.wav and FOLDER/out.wav and prints the\n"
      "render summary.");
  // capture_default_str puts the field's present value into the help, so the defaults are set in
  // DemoCommandLine alone.
  demo->add_option("--folder", line->folder, "Where to write in.wav and out.wav")->capture_default_str();
  demo->add_option("--seconds", line->seconds, "Length of the test signal")->capture_default_str();
  demo->add_option("--module", line->module,
                   "The effect module to load (default: $TARVOK_MODULE, else the one built with this tool)");
  demo->add_flag("--json", line->json, "Print the summary as JSON");
  demo->callback([line, &run] { run = [line] { return RunDemo(*line); }; });
}

}  // namespace tarvok

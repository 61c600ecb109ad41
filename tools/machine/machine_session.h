// Where a command plays the effect: the machine opened into the process's registry (a machine
// file, the built-in default machine when none is named, or on Windows this computer's own
// registry), the effect's module registered on it as the audio engine finds it, and the endpoint
// the effect runs on. Render, live, `plot effect` and the panel open their machine here.
#pragma once

#include <optional>
#include <string>

#include "audio_engine/effect_module.h"
#include "platform/registry.h"

namespace tarvok {

struct MachineRequest {
  std::string registry;     // machine file; empty: the default machine (on Windows: this computer)
  std::string endpoint;     // endpoint GUID as given; empty: the default render endpoint
  std::string module;       // module path as given (--module); empty: the usual one
  bool withModule = true;   // load and register the module; false: the machine's settings only
};

class MachineSession {
 public:
  // Opens the machine; throws UsageError or Failure naming what is wrong. With the module, a
  // machine file is registered on (a file that stores no FFTW wisdom plans from the user's cache,
  // as the default machine does); on Windows the system's registration stays as it is.
  explicit MachineSession(const MachineRequest& request);
  MachineSession(const MachineSession&) = delete;
  MachineSession& operator=(const MachineSession&) = delete;

  // What messages call the machine: the file, "default machine" or "this machine".
  const std::string& Name() const { return name; }
  const WideString& Endpoint() const { return endpoint; }
  // The module (only with `withModule`).
  const EffectModule& Module() const { return *module; }
  // The machine's stored FFTW wisdom as the opening found it, as one line for the warnings; empty
  // when there is nothing to say (none stored, it proved itself, or no module was registered).
  const std::string& WisdomWarning() const { return wisdomWarning; }

 private:
  std::optional<EffectModule> module;
  std::string name;
  WideString endpoint;
  std::string wisdomWarning;
};

// Loads the machine's settings into the process's registry, without a module: the file, else the
// default machine's settings (on Windows: nothing to load). Returns what messages call it.
std::string LoadMachineSettings(const std::string& registry);

}  // namespace tarvok

// tarvok preset install / export-reg: a preset file installed on a machine (refused when cut
// short or louder than +24 dB, unless forced), or printed as a registry file that installs it on
// a Windows machine.
#pragma once

#include <string>

namespace tarvok {

struct PresetInstallRequest {
  std::string file;      // preset file
  std::string registry;  // machine file (install); it must exist; empty: this computer's own
  std::string endpoint;  // install as this endpoint's property instead of the stored preset
  bool force = false;    // install a preset whose last filter list is cut short
};

// Places the preset and saves the machine in one write, then says where it went, its loudest
// filter and the stages beside it. Throws Failure (the file or machine cannot be read or written,
// a refused preset) before anything is written.
void InstallPresetFile(const PresetInstallRequest& request);

#if !defined(_WIN32)
// Prints the registry file for the preset (and the endpoint, when given); throws Failure when the
// preset cannot be read or is invalid.
void PrintPresetRegistryFile(const PresetInstallRequest& request);
#endif

}  // namespace tarvok

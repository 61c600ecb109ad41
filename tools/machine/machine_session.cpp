#include "tools/machine/machine_session.h"

#include "apo/dsp/fftw_wisdom.h"
#include "tools/machine/machine.h"
#include "tools/machine/module_path.h"
#include "tools/machine/stored_wisdom.h"

#if !defined(_WIN32)
#include "tools/machine/default_machine.h"
#include "tools/machine/wisdom_cache.h"
#endif

namespace tarvok {
namespace {

constexpr const char* kDefaultMachineName = "default machine";

}  // namespace

MachineSession::MachineSession(const MachineRequest& request) {
  if (!request.withModule) {
    name = LoadMachineSettings(request.registry);
  } else {
    module.emplace(ResolveModulePath(request.module));
    // The machine's wisdom is judged before a registration, which measures and stores new wisdom
    // in place of wisdom that does not prove itself.
    WisdomVerdict found = WisdomVerdict::kAbsent;
    if (request.registry.empty()) {
#if defined(_WIN32)
      name = MachineName(request.registry);
      found = ReadSealedWisdom(nullptr);
      // The system's registration stays as it is: a module other than the registered one is used
      // straight from its file, as COM would use the registered one.
#else
      name = kDefaultMachineName;
      BuildDefaultMachine(*module);
#endif
    } else {
      name = request.registry;
      LoadMachineFile(request.registry);
      found = ReadSealedWisdom(nullptr);
#if !defined(_WIN32)  // the cache is the stand-in's; tarvok.exe refuses machine files before this
      RegisterWithCachedWisdom(*module);
#endif
    }
    wisdomWarning = StoredWisdomWarning(found, ReadSealedWisdom(nullptr) == WisdomVerdict::kAccepted);
  }
  endpoint = ChooseEndpoint(request.endpoint, name);
}

std::string LoadMachineSettings(const std::string& registry) {
  if (!registry.empty()) {
    LoadMachineFile(registry);
    return registry;
  }
#if defined(_WIN32)
  return MachineName(registry);
#else
  WriteDefaultMachineSettings();
  return kDefaultMachineName;
#endif
}

}  // namespace tarvok

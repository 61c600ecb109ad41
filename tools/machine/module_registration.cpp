#include "tools/machine/module_registration.h"

#include <cstdio>

#include "apo/dsp/fftw_wisdom.h"
#include "audio_engine/effect_module.h"
#include "tools/machine/machine.h"
#include "tools/machine/machine_file_edit.h"
#include "tools/machine/module_path.h"

namespace tarvok {

void ChangeModuleRegistration(const std::string& machine, const std::string& modulePath, bool registering) {
  MachineFileEdit edit(machine, MachineFileEdit::Missing::Fails);
  EffectModule module(ResolveModulePath(modulePath));
  if (registering) {
    // Registration measures and stores the convolver's wisdom where the stored value does not
    // prove itself (wisdom of earlier versions carries no seal): say so.
    const WisdomVerdict before = ReadSealedWisdom(nullptr);
    module.Register();
    if (before != WisdomVerdict::kAbsent && before != WisdomVerdict::kAccepted &&
        ReadSealedWisdom(nullptr) == WisdomVerdict::kAccepted) {
      std::printf("%s: the stored FFTW wisdom was ignored (%s): measured and stored anew\n",
                  MachineName(machine).c_str(), WisdomVerdictText(before));
    }
  } else {
    module.Unregister();
  }
  edit.Save();
  std::printf("%s: %s %s\n", MachineName(machine).c_str(), registering ? "registered" : "unregistered", module.Path().c_str());
}

}  // namespace tarvok

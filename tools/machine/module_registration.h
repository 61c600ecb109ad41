// tarvok register / unregister: the module's registration run on a machine (its DllRegisterServer
// or DllUnregisterServer) and saved, saying when registering measured the stored wisdom anew.
#pragma once

#include <string>

namespace tarvok {

// `machine`: a machine file, which must exist (empty: this computer's own registry); `modulePath`:
// the module, empty for the default (ResolveModulePath). Throws Failure (the machine or module
// cannot be loaded, the module's call fails, the machine cannot be saved) before saving anything.
void ChangeModuleRegistration(const std::string& machine, const std::string& modulePath, bool registering);

}  // namespace tarvok

// The module's type library "TARVOKQXAPODlllib": the coclass TARVOKQXAPOGFX and the interfaces it
// implements, registered from the module's own file.
#pragma once

#include <string>

#include "platform/com.h"

platform::TypeLibraryDescription ModuleTypeLibrary(const WideString& modulePath);

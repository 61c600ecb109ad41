// What DllRegisterServer and DllUnregisterServer do: the effect's entry in the audio engine's
// list, the module's AppID entries, the class entries and the type library.
#pragma once

#include "platform/win32.h"

HRESULT RegisterModule();
HRESULT UnregisterModule();

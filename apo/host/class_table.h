// The module's classes: for each, its identifier, its creation function, the registrar script of
// its COM entries, and the class factory, made on the first request and kept until the module is
// unloaded.
//
// Threading: any thread; the first creation of a factory is serialised by the module's critical
// section.
#pragma once

#include "apo/host/registrar.h"
#include "platform/com.h"

// DllGetClassObject: the cached factory of `clsid`, asked for `riid`.
HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** object);

// The registrar script of the module's one class (its entries under CLSID).
const RegistrarScript& EffectClassScript();

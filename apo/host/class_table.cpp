/*
 * Hands out class factories from a fixed table that pairs each class identifier with its creation
 * function. A request finds its row, makes the factory under the critical section if the row has
 * none yet, and asks it for the wanted interface. The pointer in the row carries the table's own
 * reference, which the static module object gives up when it is destroyed.
 */
#include "apo/host/class_table.h"

#include <new>

#include "apo/host/class_factory.h"
#include "apo/host/registration_properties.h"
#include "apo/host/tarvokqx_apo_gfx.h"

namespace {

// The placeholders between percent signs are filled from the replacements passed when the script
// is run. The number closing each entry matches its filled name and value pairs, so change them
// together.
const RegistrarKey kEffectClassKeys[] = {
    {WIDE("%CLSID%"), true, {{nullptr, WIDE("TARVOKQXAPOGFX Class")}, {}}, 1},
    {WIDE("%CLSID%\\InprocServer32"), false, {{nullptr, WIDE("%MODULE%")}, {WIDE("ThreadingModel"), WIDE("Both")}}, 2},
};
const RegistrarScript kEffectClassScript = {WIDE("CLSID"), kEffectClassKeys, 2};

struct ClassEntry {
  const CLSID* clsid;                 // the class identifier
  CreateObjectFunction createObject;  // makes one object of the class
  const RegistrarScript* script;      // its COM registration entries
  ClassFactory* factory;              // cached factory, null until first asked for
};

// The module object: set up at load, torn down at unload.
class ModuleClasses {
 public:
  ModuleClasses() { InitializeCriticalSection(&lock); }
  ~ModuleClasses() {
    for (ClassEntry& entry : entries) {
      if (entry.factory != nullptr) entry.factory->Release();
      entry.factory = nullptr;
    }
    DeleteCriticalSection(&lock);
  }
  ModuleClasses(const ModuleClasses&) = delete;
  ModuleClasses& operator=(const ModuleClasses&) = delete;

  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    for (ClassEntry& entry : entries) {
      if (*entry.clsid != clsid) continue;
      EnterCriticalSection(&lock);
      // A failed allocation leaves the row null, so the next request tries again.
      if (entry.factory == nullptr) entry.factory = new (std::nothrow) ClassFactory(entry.createObject);
      ClassFactory* factory = entry.factory;
      LeaveCriticalSection(&lock);
      if (factory == nullptr) return E_OUTOFMEMORY;
      // Needs no lock: the cached reference keeps the factory alive until the table is destroyed,
      // and QueryInterface adds the client's own.
      return factory->QueryInterface(riid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

 private:
  CRITICAL_SECTION lock;  // serialises the first creation of each factory
  ClassEntry entries[1] = {
      {&CLSID_TARVOKQXAPOGFX, &CTARVOKQXAPOGFX::CreateInstance, &kEffectClassScript, nullptr},
  };
};

ModuleClasses moduleClasses;

}  // namespace

HRESULT GetModuleClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  return moduleClasses.GetClassObject(clsid, riid, object);
}

const RegistrarScript& EffectClassScript() { return kEffectClassScript; }

// Making the effect one of a render endpoint's effects on this machine, and undoing it.
//
// Install puts the effect where the audio engine loads it (EndpointEffects::InstallSlot): alone
// in the legacy post-mix slot where the driver declares only the legacy pair, or first in the
// endpoint-effect list, followed by every class the driver had in that list (or, without one, in
// its endpoint-effect slot), so that the driver's own last stage keeps running last; the single
// slots stay as they are. It sets the speaker mode to 1 and, when asked, clears "Disable all
// enhancements". A driver's own class replaced in the legacy post-mix slot is not dropped: the
// record names it, and the effect wraps it in place of the system's standard effect.
//
// Every value install writes is recorded first, as it was, under
// the endpoint's install record (registry_layout.h: the effect property store's values under their
// own names, the endpoint store's in a subkey), with the list of names written;
// uninstall puts each back byte for byte (or removes one that was absent), removes the
// effect property store key when install made it and it is empty again, and removes the record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apo/settings/registry_layout.h"
#include "audio_engine/endpoint_effects.h"

namespace tarvok {

// The record's key is InstallRecordKeyPath, its values besides the recorded ones (none of them
// has the "{set},id" form) are the kRecord... names of registry_layout.h.

// What an install record says, for status.
struct InstallRecord {
  bool exists = false;
  int slot = 0;                        // where install put the effect (0: a record from before slots)
  std::optional<WideString> wrapped;   // the driver's class the effect wraps
  bool createdKey = false;             // install made the effect property store key
};
InstallRecord ReadInstallRecord(const WideString& endpointGuid);

// What install and uninstall did, for the tool's report.
struct EndpointChange {
  std::string endpoint;                  // braced GUID
  std::vector<std::string> changes;      // one line per value changed
  std::vector<std::string> notes;        // what the user should know besides
};

EndpointChange InstallEffect(const WideString& endpointGuid, bool enableEnhancements);
// Throws Failure when no record of an install is there.
EndpointChange UninstallEffect(const WideString& endpointGuid);

// The endpoint names of every install record.
std::vector<WideString> InstalledEndpoints();

}  // namespace tarvok

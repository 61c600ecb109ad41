// The steps of the MSI that are not files (tarvok installer after-install / before-remove /
// remove-settings), run by the installer as the system: register the module beside
// this program and put this program's folder on the machine's PATH; on removal (not on the
// removal an upgrade makes, which the installer keeps from running these), take the effect off
// every endpoint tarvok installed it on, unregister the module, remove its AppID entries and take
// the folder off PATH; and only when the user asks for it (REMOVESETTINGS=1), delete the
// product's settings, presets (the endpoints' too) and stored wisdom.
#pragma once

namespace tarvok {

// Each returns the exit status: 0, or kExitFailure when a step failed (said on standard error).
// AfterInstall throws Failure at the first step that fails; the removals try every step.
int AfterInstall();
int BeforeRemove();
// After BeforeRemove, which needs the install records to put the endpoints' effects back.
int RemoveSettings();

}  // namespace tarvok

// The convolver's FFTW plans from stored wisdom: measured once when the module is registered,
// taken up by every engine before it plans. Control threads only.
#pragma once

#include "apo/dsp/wisdom_format.h"
#include "platform/win32.h"

// Registration: when the stored wisdom proves itself and already gives every transform of the
// engine's convolver without measuring, it is kept as it is (so that renders stay reproducible
// across registrations); otherwise (none, unsealed wisdom of earlier versions, a damaged value)
// the transforms are measured and the single-precision wisdom is stored, sealed. Returns the
// registry's error when it cannot be written.
HRESULT StoreConvolverWisdom();
// Unregistration: removes the stored wisdom.
HRESULT DeleteConvolverWisdom();
// Before planning: imports the stored wisdom when it proves itself. Without it, or where it does
// not fit this processor or FFTW, the planner measures as before. Returns (and records, see
// LastStoredWisdomVerdict) what became of it.
WisdomVerdict ImportConvolverWisdom();

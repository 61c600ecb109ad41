// Single-precision FFTW wisdom kept in the registry (sealed, see wisdom_format.h), so that a process of the effect plans the
// convolver's transforms from what was measured once instead of measuring them again (which
// takes hundreds of milliseconds and, since the measuring planner picks by timing, may pick
// other algorithms with other last bits in every process). Only the single-precision library's
// wisdom is read or written here: the filter synthesis plans in double precision with an
// estimating planner, which would silently take up imported wisdom and change its bits.
// Control threads only.
#pragma once

#include <string>

#include "apo/dsp/wisdom_format.h"
#include "apo/settings/registry_layout.h"  // kWisdomValue in kProductKeyPath: REG_BINARY, no terminator
#include "platform/win32.h"

// The stored value as it is, read with read-only access; empty when there is none.
std::string ReadStoredWisdom();
// The stored value judged (UnsealWisdom); on kAccepted *fftwText receives FFTW's text.
WisdomVerdict ReadSealedWisdom(std::string* fftwText);
// Stores FFTW's wisdom text `fftwText`, sealed, creating the key when missing.
HRESULT WriteStoredWisdom(const std::string& fftwText);
// Removes the stored wisdom; S_OK when there was none.
HRESULT DeleteStoredWisdom();

// Adds `text` to the single-precision planner's wisdom, under the planner lock; false when FFTW
// does not accept it (the planner then measures as before). Only for text UnsealWisdom accepted:
// FFTW aborts on some malformed text.
bool ImportWisdom(const std::string& text);
// Reads the stored wisdom and imports it when it proves itself; anything else is left alone and
// the planner measures. The verdict is returned and kept as the process's last one.
WisdomVerdict ImportStoredWisdom();
// The verdict of the process's last ImportStoredWisdom, kAbsent before any.
WisdomVerdict LastStoredWisdomVerdict();
// The single-precision planner's wisdom as text, under the planner lock.
std::string ExportWisdom();

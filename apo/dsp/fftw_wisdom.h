// Single-precision FFTW wisdom kept in the registry, so that a process of the effect plans the
// convolver's transforms from what was measured once instead of measuring them again (which
// takes hundreds of milliseconds and, since the measuring planner picks by timing, may pick
// other algorithms with other last bits in every process). Only the single-precision library's
// wisdom is read or written here: the filter synthesis plans in double precision with an
// estimating planner, which would silently take up imported wisdom and change its bits.
// Control threads only.
#pragma once

#include <string>

#include "platform/win32.h"

// The product's own key and the value (REG_BINARY, the wisdom text without terminator).
inline constexpr const WCHAR* kWisdomKeyPath = WIDE("SOFTWARE\\Mirelund\\TARVOKAPO");
inline constexpr const WCHAR* kWisdomValueName = WIDE("ConvolverWisdom");

// The stored wisdom text, read with read-only access; empty when there is none.
std::string ReadStoredWisdom();
// Writes `text` as the stored wisdom, creating the key when missing.
HRESULT WriteStoredWisdom(const std::string& text);
// Removes the stored wisdom; S_OK when there was none.
HRESULT DeleteStoredWisdom();

// Adds `text` to the single-precision planner's wisdom, under the planner lock; false when FFTW
// does not accept it (the planner then measures as before).
bool ImportWisdom(const std::string& text);
// The single-precision planner's wisdom as text, under the planner lock.
std::string ExportWisdom();

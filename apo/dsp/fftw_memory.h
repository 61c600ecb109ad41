// FFTW's own allocator cannot fail cleanly: when malloc returns null inside FFTW (its planner,
// its wisdom import and export, fftw_malloc) it fails an assertion and aborts the process, the
// audio engine's on Windows. So no FFTW call that allocates is made unless a reserve well above
// what it takes can be allocated (and given back) just before: short of memory, the caller
// answers "out of memory" instead. Plans are made only at the effect's start (Initialize,
// registration) and their execution allocates nothing, so a slot build never reaches FFTW's
// allocator.
//
// Any thread; the check is not atomic with the FFTW call that follows (another thread may take
// the memory in between), which the reserve's margin covers.
#pragma once

#include <cstddef>

// Planning all of the effect's transforms takes under 1 MB at its peak (measured: 0.7 MB for the
// synthesis's two 16384-point plans, 0.4 MB for the convolver's plans by measuring).
inline constexpr std::size_t kFftwReserveBytes = std::size_t{4} << 20;

// Whether kFftwReserveBytes can be allocated now; the memory is given back at once.
bool FftwMemoryAvailable();

// The runtime library's floating-point control word, as far as the effect uses it: the
// denormal field, which here drives the SSE flush-to-zero and denormals-are-zero bits of the
// calling thread.
#pragma once

#if defined(_WIN32)
#include <float.h>
#else

constexpr unsigned int _MCW_DN = 0x03000000u;   // denormal control field
constexpr unsigned int _DN_SAVE = 0x00000000u;  // keep denormals
constexpr unsigned int _DN_FLUSH = 0x01000000u; // flush denormal operands and results to zero

extern "C" {
// Sets the bits of `mask` to those of `newValue` (mask 0 only reads) and stores the resulting
// word in *current when it is given. Returns 0; EINVAL for bits this layer does not model.
int _controlfp_s(unsigned int* current, unsigned int newValue, unsigned int mask);
}

#endif

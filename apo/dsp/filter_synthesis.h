// Minimum-phase resynthesis of a fixed-point FIR filter with a target curve added to its
// magnitude, by the real cepstrum on 16384-point double-precision transforms.
//
// Threading: one work buffer and one pair of plans serve the whole process. They are reference
// counted (each engine takes one reference for its life) and every synthesis holds a
// process-wide lock, so engines on different threads may synthesise at once safely. Control
// threads only; never the real-time thread.
#pragma once

#include <cstdint>

#include "apo/dsp/status.h"

inline constexpr int32_t kSynthesisMaxTaps = 4096;

// Takes a reference on the shared buffer and plans, creating them with the first one. False
// (and no reference taken) only when they cannot be made.
bool CreateSynthesisPlans();
// Drops a reference; the last one destroys the plans and frees the buffer.
void DestroySynthesisPlans();

// taps: `count` signed 24-bit values; curveDb: 8192 dB values added to bins 0 to 8191; output:
// 4096 doubles the caller has zeroed, receiving the new filter at the convolver's fixed-point
// scale (4194304 of the input is 1.0); outputFixed: optional `count` integers in the input's
// scale, written on success only. Fails with kInvalidArgument for a count outside 0 to 4096
// (output untouched); with kWrongState without plans, or kCepstrumNotReal / kResponseNotReal,
// output holds the taps times 2^-23.
Status SynthesizeFilter(int32_t count, const int32_t* taps, const double* curveDb, double* output,
                        int32_t* outputFixed);

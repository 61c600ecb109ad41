// The main thread's stack, where the tool registers and initialises the effect: the module plans
// its transforms on the thread that calls it, as a COM server does, and FFTW's measuring planner
// needs tens of kilobytes of stack (it overflowed a 48 KB one). The audio engine calls the
// effect on threads of ample stack; the tool's main thread has the process's stack limit, so the
// tool refuses to run below what planning needs instead of crashing in the middle of it.
#pragma once

#include <string>

namespace tarvok {

// Stack the tool asks for on its main thread, with room for FFTW's planner and the tool's own.
inline constexpr unsigned long kNeededStackBytes = 256ul * 1024;

// Empty when the stack limit is at least kNeededStackBytes (or unlimited, or fixed by the
// program on Windows); otherwise one line saying what is wrong and what to do.
std::string StackLimitProblem();

}  // namespace tarvok

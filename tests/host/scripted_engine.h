// Controls of the scripted engine (scripted_engine.cpp) that replaces the processing engine in
// the effect object's own test program.
#pragma once

#include <atomic>

namespace scripted_engine {
extern std::atomic<bool> failNextLock;  // the next OnStreamLocked throws std::bad_alloc
extern std::atomic<int> locks;          // OnStreamLocked calls so far
}  // namespace scripted_engine

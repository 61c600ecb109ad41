// Tells when the threads that the effect runs have nothing left to do.
//
// The effect reacts to a registry write on threads of its own (a notify thread that counts the
// change, an apply thread that waits out a quiet period, re-reads the key and rebuilds the
// signal path). Waiting for a fixed time is not enough on a slow or busy machine, and the output
// cannot tell either (a change need not be audible). What is certain is this: once every one of
// those threads is blocked without a time limit at the same moment, none of them will do anything
// until something outside wakes it, so whatever the write set off has been done.
//
// Linux only: the state comes from /proc/self/task (a thread blocked in futex() with no timeout is
// waiting without a time limit; a sleep, a timed wait or a running thread is not). Two looks in a
// row with no thread having been switched out between them make the answer one consistent moment.
//
// Threading: used by the one thread that drives the stream; the watched threads are only read.
#pragma once

#include <chrono>
#include <set>

namespace tarvok {

class ThreadQuiescence {
 public:
  // The threads that exist now (the tool's own, a sanitizer's) are not watched. Call before the
  // effect starts any thread.
  ThreadQuiescence();

  // Waits until every thread started after construction is blocked without a time limit; false
  // when `limit` passes first.
  bool WaitUntilQuiet(std::chrono::milliseconds limit) const;

 private:
  std::set<long> baseline;  // thread ids that are not watched
};

}  // namespace tarvok

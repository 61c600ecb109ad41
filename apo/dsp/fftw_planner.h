// FFTW's planner (plan creation and destruction, both precisions) is not thread safe, and several
// engines of one process build filters at once: every planner call takes this one lock.
// Executing a plan needs no lock.
#pragma once

#include <mutex>

// The process-wide planner lock.
std::mutex& FftwPlannerMutex();

// Holds the planner lock for its scope.
class FftwPlannerLock {
 public:
  FftwPlannerLock() : guard(FftwPlannerMutex()) {}

 private:
  std::lock_guard<std::mutex> guard;  // the held planner lock
};

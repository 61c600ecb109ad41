/*
 * One function-local static mutex, built on first use, even under racing threads.
 */
#include "apo/dsp/fftw_planner.h"

std::mutex& FftwPlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

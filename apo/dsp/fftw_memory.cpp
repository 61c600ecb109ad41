#include "apo/dsp/fftw_memory.h"

#include <cstdlib>

bool FftwMemoryAvailable() {
  void* reserve = std::malloc(kFftwReserveBytes);
  if (reserve == nullptr) return false;
  // Keeps the compiler from dropping an allocation whose block nobody reads.
  asm volatile("" : : "r"(reserve) : "memory");
  std::free(reserve);
  return true;
}

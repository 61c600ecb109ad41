/*
 * Sets a delay line's length and restarts it in silence.
 */
#include "apo/engine/stages/delay_line.h"

#include <algorithm>

void DelayLine::SetDelay(int32_t n) {
  length = std::clamp(n, 0, capacity);
  position = 0;
  std::fill_n(buffer, length, 0.0f);
}

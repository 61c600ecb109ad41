// One float in, one float out: the common shape of the one-channel reference forms (DelayLine,
// IirFilter).
#pragma once

class SampleProcessor {
 public:
  virtual ~SampleProcessor() = default;
  virtual float Process(float x) = 0;
};

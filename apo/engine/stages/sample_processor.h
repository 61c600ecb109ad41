// One float in, one float out: the common shape of the chain's per-sample processors.
#pragma once

class SampleProcessor {
 public:
  virtual ~SampleProcessor() = default;
  virtual float Process(float x) = 0;
};

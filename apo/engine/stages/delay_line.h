// A delay of up to 960 samples of one channel: the plain form of a delay. No stage of the chain
// runs it (the channels not convolved go through ChannelDelays' one ring, the 3D stage's paths
// through StereoDelay's pairs); the delays' tests hold ChannelDelays to it. Process runs on the
// real-time thread; SetDelay when Process does not. The samples are held inside the object, so
// a line lives in whatever memory holds its owner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "apo/engine/stages/sample_processor.h"

class DelayLine final : public SampleProcessor {
 public:
  static constexpr int32_t kCapacity = 960;

  // Silent; length 0 passes samples through.
  DelayLine() = default;

  // Real-time: returns the sample stored `length` calls ago (x itself when length is 0).
  float Process(float x) override {
    if (length == 0) return x;
    const float out = buffer[position];
    buffer[position] = x;
    if (++position >= length) position = 0;
    return out;
  }

  // Real-time: Process applied in place to `frames` samples `stride` apart, in runs that do not
  // wrap around the buffer.
  void ProcessColumn(float* column, ptrdiff_t stride, int32_t frames) {
    if (length == 0) return;
    float* __restrict ring = buffer;
    int32_t at = position;
    for (int32_t f = 0; f < frames;) {
      const int32_t run = std::min(frames - f, length - at);
      float* samples = column + f * stride;
      for (int32_t j = 0; j < run; ++j) {
        const float out = ring[at + j];
        ring[at + j] = samples[j * stride];
        samples[j * stride] = out;
      }
      f += run;
      at += run;
      if (at >= length) at = 0;
    }
    position = at;
  }

  // length = n limited to 0..capacity; position 0; the first length samples cleared.
  void SetDelay(int32_t n);
  int32_t Length() const { return length; }
  int32_t Capacity() const { return capacity; }

 private:
  float buffer[kCapacity] = {};     // capacity samples
  int32_t capacity = kCapacity;     // size of buffer
  int32_t position = 0;             // next sample to read and overwrite
  int32_t length = 0;               // current delay in samples
};

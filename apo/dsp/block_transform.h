// Allocation, planning and filter loading of one partition, for one block size. Control threads
// only; the real-time path calls none of these.
#pragma once

#include <cstdint>

#include "apo/dsp/status.h"

struct ConvolverPartition;

class BlockTransform {
 public:
  virtual ~BlockTransform() = default;
  // Allocates the partition's buffers and creates its plans; stops at the first failure
  // (kOutOfMemory: a buffer or a plan could not be made).
  virtual Status Prepare(ConvolverPartition& partition) = 0;
  // Load N taps (fixed point at 2^-22, double, float) or N + 1 complex values.
  virtual void LoadFixedPoint(ConvolverPartition& partition, const int32_t* taps) = 0;
  virtual void LoadDouble(ConvolverPartition& partition, const double* taps) = 0;
  virtual void LoadFloat(ConvolverPartition& partition, const float* taps) = 0;
  virtual void LoadSpectrum(ConvolverPartition& partition, const float* spectrum) = 0;
  virtual int32_t BlockSize() = 0;
};

// Real FFTs of twice the block size through FFTW single precision.
class FftBlockTransform final : public BlockTransform {
 public:
  explicit FftBlockTransform(int32_t blockSize) : blockSize(blockSize) {}
  Status Prepare(ConvolverPartition& partition) override;
  void LoadFixedPoint(ConvolverPartition& partition, const int32_t* taps) override;
  void LoadDouble(ConvolverPartition& partition, const double* taps) override;
  void LoadFloat(ConvolverPartition& partition, const float* taps) override;
  void LoadSpectrum(ConvolverPartition& partition, const float* spectrum) override;
  int32_t BlockSize() override { return blockSize; }

 private:
  // Transforms the first half of inputBlock (the second half zero) into filterSpectrum.
  void LoadInputBlock(ConvolverPartition& partition);

  int32_t blockSize;  // N
};

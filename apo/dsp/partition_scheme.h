// How a convolver's filter is cut into partitions. Used on control threads only.
#pragma once

#include <cstdint>

#include "apo/dsp/status.h"

class PartitionedConvolver;

class PartitionScheme {
 public:
  virtual ~PartitionScheme() = default;
  virtual int32_t PartitionCount() = 0;
  // Allocates, constructs and prepares the convolver's partitions: kInvalidArgument for sizes
  // the scheme cannot cut, kOutOfMemory when an allocation fails.
  virtual Status BuildPartitions(PartitionedConvolver& convolver) = 0;
};

// Block sizes a, a, 2a, 4a ... b/2 from the start of the filter; the partition array holds them
// largest first, so the last index covers taps 0 to a - 1.
class DoublingPartitionScheme final : public PartitionScheme {
 public:
  DoublingPartitionScheme(int32_t blockSize, int32_t filterLength);
  int32_t PartitionCount() override { return partitionCount; }
  Status BuildPartitions(PartitionedConvolver& convolver) override;

 private:
  int32_t blockSize;       // smallest block size a
  int32_t filterLength;    // number of taps b
  int32_t partitionCount;  // bitLength(b) - bitLength(a) + 1
};

// FIR filtering of one strided channel column with a fixed latency of blockSize frames, by
// uniform overlap-add partitions whose block sizes double along the filter.
//
// Lifecycle: constructed kReleased; a successful Initialize makes it kReady (identity filter);
// Release, or a failed Initialize, brings it back to kReleased. Loads, Reset and Process need
// kReady; called in kReleased they change nothing and return kWrongState.
//
// Threading: Process runs on the real-time thread and takes no lock, allocates nothing and calls
// no system service. Initialize, the loads, Reset and Release run on control threads and must
// never overlap Process on the same convolver (the owner keeps them apart). Plans are created and
// destroyed under the process-wide FFTW planner lock.
#pragma once

#include <cstdint>

#include "apo/dsp/convolver_partition.h"
#include "apo/dsp/partition_scheme.h"
#include "apo/dsp/rt_block.h"
#include "apo/dsp/status.h"

class PartitionedConvolver {
 public:
  // a = blockSize (the latency) and b = filterLength, powers of two with a <= b.
  PartitionedConvolver(int32_t blockSize, int32_t filterLength);
  ~PartitionedConvolver() { Release(); }
  PartitionedConvolver(const PartitionedConvolver&) = delete;
  PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;

  enum class State : uint8_t { kReleased, kReady };

  // Builds and prepares every partition and loads the identity filter. Releases what was built
  // before; a failure (kOutOfMemory, or kInvalidArgument for sizes that are not powers of two
  // with a <= b) returns everything made so far and leaves it kReleased.
  [[nodiscard]] Status Initialize();
  // Unit impulse: the output is the input delayed by blockSize frames.
  Status LoadIdentity();
  // filterLength taps, each integer times 2^-22 (4194304 is 1.0).
  Status LoadFixedPoint(const int32_t* taps);
  // filterLength taps.
  Status LoadDouble(const double* taps);
  // Clears all signal state, keeps the filter.
  Status Reset();
  // Real-time: filters `frames` samples `stride` apart from input into output (may be equal).
  // Released: output is not written.
  Status Process(float* output, const float* input, int32_t stride, int32_t frames);
  // Destroys partitions, plans and scheme; back to the constructed state.
  void Release();

  State CurrentState() const { return state; }
  bool IsReady() const { return state == State::kReady; }
  int32_t BlockSize() const { return blockSize; }
  int32_t FilterLength() const { return filterLength; }
  int32_t PartitionCount() const { return partitionCount; }

 private:
  friend class DoublingPartitionScheme;

  ConvolverPartition* Partition(int32_t i) const { return partitions.As<ConvolverPartition>() + i; }
  // Destroys the first `count` constructed partitions and frees the array.
  void DestroyPartitions(int32_t count);
  void PushInput(const float* input, int32_t stride, int32_t count);

  RtBlock partitions;          // partitionCount ConvolverPartition records, largest block first
  RtBlock scheme;              // the DoublingPartitionScheme, made by Initialize
  RtBlock gathered;            // blockSize floats: the current chunk of the input column
  int32_t partitionCount = 0;  // 0 until Initialize succeeds
  int32_t blockSize;           // smallest block a, also the latency in frames
  int32_t filterLength;        // number of taps b
  State state = State::kReleased;  // kReady once Initialize succeeded, until Release
  int32_t pendingFrames = 0;   // frames pushed since the last multiple of a, 0 to a - 1
  int32_t builtPartitions = 0; // partitions constructed in the array, also during a build
};

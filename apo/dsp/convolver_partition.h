// One uniform overlap-add partition of a PartitionedConvolver. Lives in real-time memory inside
// the convolver's partition array. Push/ReadOutput/ProcessBlock run on the real-time thread;
// Prepare, loads and destruction on control threads, never at the same time as processing.
#pragma once

#include <fftw3.h>

#include <cstdint>

#include "apo/dsp/rt_block.h"
#include "apo/dsp/status.h"

struct ConvolverKernels;

struct ConvolverPartition {
  explicit ConvolverPartition(ConvolverPartition* feeder) : feeder(feeder) {}
  ~ConvolverPartition();
  ConvolverPartition(const ConvolverPartition&) = delete;
  ConvolverPartition& operator=(const ConvolverPartition&) = delete;

  // Creates the partition's FftBlockTransform for block size n; kOutOfMemory when no memory.
  Status CreateTransform(int32_t n);
  // Frees buffers and plans, then has the transform allocate and plan anew and clears;
  // kWrongState without a transform, else the transform's failure.
  Status Prepare();
  // Destroys the plans and frees the four transform buffers.
  void FreeBuffers();
  // Zero signal state with one block of zeros pending.
  void Clear();

  // Real-time path.
  // `count` contiguous samples, not past the end of the current block.
  void Push(const float* samples, int32_t count);
  const float* ReadOutput(int32_t count);
  void ProcessBlock();

  int32_t blockSize = 0;             // N
  RtBlock filterSpectrum;            // N + 1 complex floats: spectrum of N taps and N zeros
  RtAlignedBlock workSpectrum;       // N + 1 complex floats: input spectrum, then the product
  fftwf_plan forwardPlan = nullptr;  // inputBlock -> workSpectrum, real size 2N
  fftwf_plan inversePlan = nullptr;  // workSpectrum -> outputBlock, real size 2N
  bool plansReady = false;           // both plans exist
  RtAlignedBlock inputBlock;         // 2N floats: the block's samples, then N zeros (never written by processing)
  int32_t inputFill = 0;             // samples in the first half; N: a full block is pending
  RtAlignedBlock outputBlock;        // 2N floats: the first N hold this partition's output block
  int32_t outputRead = 0;            // next index of outputBlock to read
  RtBlock overlap;                   // N floats: scaled second half of the previous block
  ConvolverPartition* feeder = nullptr;  // the partition before it in the array; not owned
  ConvolverPartition* twin = nullptr;    // same block size and input: gets its product from ours
  bool productFromTwin = false;          // workSpectrum is filled by the twin's ProcessBlock
  RtBlock transform;                 // the FftBlockTransform of this block size
  const ConvolverKernels* kernels = nullptr;  // inner loops for this processor, chosen by Prepare
};

// The FIR filters of channels 0 and 1 as one chain stage (apo/engine/stages/chain_stage.h): two
// partitioned convolvers in one block of real-time memory, each filtering its column of the
// interleaved buffer with the engine's latency.
//
// Threading: Process and Reset run on the real-time thread; Prepare, the loads (through the
// channel's convolver) and Release on a control thread while the slot does not run.
#pragma once

#include <cstdint>

#include "apo/dsp/partitioned_convolver.h"
#include "apo/engine/stages/chain_stage.h"
#include "apo/engine/stages/engine_constants.h"

class ConvolverPair {
 public:
  static constexpr int kCount = engine::kConvolvedChannels;

  ConvolverPair() = default;
  ~ConvolverPair() { Release(); }
  ConvolverPair(const ConvolverPair&) = delete;
  ConvolverPair& operator=(const ConvolverPair&) = delete;

  // The filters do not depend on the format: the first call makes both convolvers (blocks of
  // the engine's latency, the engine's filter length) with the identity filter, later calls
  // keep them. kOutOfMemory when that fails; what was made stays until Release.
  Status Prepare(const StageFormat& format);
  // Real-time as well: both convolvers' signal state cleared; the filters stay.
  void Reset();
  // Real-time: channel c of the first min(channels, 2) goes through convolver c, in place.
  void Process(float* buffer, UINT32 channels, UINT32 frames);
  // Both convolvers back to real-time memory.
  void Release();

  // Convolver of channel c (0 or 1), for the slot build's loads; only after a Prepare that
  // succeeded.
  PartitionedConvolver& operator[](int c) { return convolvers[c]; }

 private:
  PartitionedConvolver* convolvers = nullptr;  // kCount convolvers, real-time memory
  int32_t constructed = 0;                     // convolvers constructed in that block
};

static_assert(ChainStage<ConvolverPair>);

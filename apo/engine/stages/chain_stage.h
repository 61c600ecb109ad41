// The contract every stage of the per-buffer chain keeps, so that the chain and the slot builder
// treat the 3D stage, the automatic volume, the convolvers and the delays alike:
// - Prepare(format), on a control thread while the chain keeps the real-time thread off the
//   stage: sets what depends on the stream's format (and makes what the stage needs once).
//   Returns why it could not; the stage then runs as it was.
// - Reset(), real-time safe: the running state (histories, delays, detectors) back to what a
//   prepared stage starts from; what Prepare set stays.
// - Process(buffer, channels, frames), real-time: in place on `frames` interleaved frames of
//   `channels` samples. No lock, no allocation, no system call, no wait.
#pragma once

#include <concepts>

#include "apo/dsp/status.h"
#include "platform/win32.h"

// What a stage is prepared for. Before a stream is locked only the rate is known.
struct StageFormat {
  UINT32 sampleRate = 0;  // frames per second
  UINT32 maxFrames = 0;   // frames of the largest buffer, 0 before a stream is locked
  UINT32 channels = 0;    // samples per frame, 0 before a stream is locked
};

template <class Stage>
concept ChainStage = requires(Stage& stage, const StageFormat& format, float* buffer, UINT32 count) {
  { stage.Prepare(format) } -> std::same_as<Status>;
  { stage.Reset() } -> std::same_as<void>;
  { stage.Process(buffer, count, count) } -> std::same_as<void>;
};

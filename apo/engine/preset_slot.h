// One complete processing configuration: the two stereo stages, the two convolvers of channels
// 0 and 1, the delays of every channel not convolved, the gains and the fade position.
//
// Threading: the engine keeps two slots. The real-time thread runs the current slot and, while
// a fade runs, the other one; it writes only fadeCounter and the running state inside the
// stages. Every other field is written by a slot build on a control thread, only while the
// engine keeps the real-time thread off the slot. fadeCounter is also read by the builder
// (to wait for a running fade), hence atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "apo/dsp/partitioned_convolver.h"
#include "apo/engine/channel_delays.h"
#include "apo/engine/crossfeed_processor.h"
#include "apo/engine/dynamics_processor.h"
#include "apo/engine/engine_constants.h"
#include "platform/win32.h"

struct PresetSlot {
  static constexpr int kConvolverCount = engine::kConvolvedChannels;
  static constexpr int kGainCount = 8;
  static constexpr float kFadeEnd = engine::kFadeEnd;

  PresetSlot();
  ~PresetSlot();
  PresetSlot(const PresetSlot&) = delete;
  PresetSlot& operator=(const PresetSlot&) = delete;

  // Each allocates from real-time memory and returns the allocator's error, or E_OUTOFMEMORY
  // when a convolver cannot be initialised. What was made before a failure stays until
  // ReleaseStages.
  // The delays for `channels` channels, kept when they already exist.
  HRESULT CreateDelays(UINT32 channels, int32_t frames);
  HRESULT CreateCrossfeed();
  HRESULT CreateConvolvers(int32_t blockSize, int32_t filterLength);
  // Convolvers, then delays, then the crossfeed go back to real-time memory.
  void ReleaseStages();

  // Every delay refilled with silence.
  void ClearDelays();
  // Real-time as well: every stage's history back to what a newly built slot starts from
  // (convolvers, delays, 3D and automatic volume filters and detectors). Parameters, filters
  // and gains stay.
  void ResetRunningState();

  bool threeDActive = true;                    // run the 3D stage
  CrossfeedParams crossfeedParams{};           // rate and the seven fixed 3D parameters
  CrossfeedProcessor* crossfeed = nullptr;     // 3D stage state, real-time memory
  bool autoVolumeActive = true;                // run the automatic volume stage (on, and a listed rate)
  DynamicsParams dynamicsParams{};             // parameters of the automatic volume stage
  DynamicsProcessor dynamics;                  // automatic volume state
  bool convolutionActive = true;               // run the two convolvers
  PartitionedConvolver* convolvers = nullptr;  // FIR filters of channels 0 and 1, real-time memory
  int32_t constructedConvolvers = 0;           // convolvers constructed in that pair
  double channelGains[kGainCount];             // linear gain after each convolver (0 and 1 used)
  // Delays of the channels not convolved, real-time memory; replaced only by the engine while
  // no Process call can read them.
  std::atomic<ChannelDelays*> delays{nullptr};
  std::atomic<float> fadeCounter{kFadeEnd};    // 1.0 when made current, +1 per faded frame
};

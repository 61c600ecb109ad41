// One complete processing configuration: the chain's four stages (3D, automatic volume, the
// convolvers of channels 0 and 1, the delays of every channel not convolved), which of them run,
// the gains and the fade position.
//
// Threading: the engine keeps two slots. The real-time thread runs the current slot and, while
// a fade runs, the other one; it writes only fadeCounter and the running state inside the
// stages. Every other field is written by a slot build on a control thread, only while the
// engine keeps the real-time thread off the slot. fadeCounter is also read by the builder
// (to wait for a running fade), hence atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "apo/engine/stages/channel_delays.h"
#include "apo/engine/stages/convolver_pair.h"
#include "apo/engine/stages/crossfeed_processor.h"
#include "apo/engine/stages/dynamics_processor.h"
#include "apo/engine/stages/engine_constants.h"
#include "platform/win32.h"

struct PresetSlot {
  static constexpr int kGainCount = 8;
  static constexpr float kFadeEnd = engine::kFadeEnd;

  PresetSlot();
  ~PresetSlot();
  PresetSlot(const PresetSlot&) = delete;
  PresetSlot& operator=(const PresetSlot&) = delete;

  // Each allocates from real-time memory and returns the allocator's error, or E_OUTOFMEMORY
  // when a convolver cannot be initialised for another reason (FFTW makes no plan). What was made before a failure stays until
  // ReleaseStages.
  // The delays for `channels` channels, kept when they already exist.
  HRESULT CreateDelays(UINT32 channels, int32_t frames);
  HRESULT CreateCrossfeed();
  HRESULT CreateConvolvers();
  // Convolvers, then delays, then the crossfeed go back to real-time memory.
  void ReleaseStages();

  // The first channel the delays take: the convolvers run channels 0 and 1 while they are on.
  UINT32 FirstDelayedChannel() const { return convolutionActive ? engine::kConvolvedChannels : 0; }
  // Every delay refilled with silence, from the first channel the convolvers leave to it.
  void ClearDelays();
  // Real-time as well: every stage's history back to what a newly built slot starts from
  // (convolvers, delays, 3D and automatic volume filters and detectors). Parameters, filters
  // and gains stay.
  void ResetRunningState();

  bool threeDActive = true;                    // run the 3D stage
  CrossfeedProcessor* crossfeed = nullptr;     // 3D stage, real-time memory
  bool autoVolumeActive = true;                // run the automatic volume stage (on, and a listed rate)
  DynamicsProcessor dynamics;                  // automatic volume stage
  bool convolutionActive = true;               // run the two convolvers
  ConvolverPair convolvers;                    // FIR filters of channels 0 and 1
  double channelGains[kGainCount];             // linear gain after each convolver (0 and 1 used)
  // Delays of the channels not convolved, real-time memory; replaced only by the engine while
  // no Process call can read them.
  std::atomic<ChannelDelays*> delays{nullptr};
  std::atomic<float> fadeCounter{kFadeEnd};    // 1.0 when made current, +1 per faded frame
};

// The fixed delay of the channels that are not convolved, for a stream of any width: one ring of
// whole frames in a single block of real-time memory, sized for the stream's channel count when
// the stream is locked. A chain stage (apo/engine/stages/chain_stage.h): Process and Reset run
// on the real-time thread; Prepare and DelayFrom on a control thread while Process does not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apo/engine/stages/chain_stage.h"
#include "platform/win32.h"

class ChannelDelays {
 public:
  // A silent ring of `frames` frames of `channels` samples, zeroed (so touched) and locked where
  // the system allows. E_INVALIDARG when the block would not fit a 32-bit size, else the
  // allocator's error.
  static HRESULT Create(UINT32 channels, int32_t frames, ChannelDelays** delays);
  // Returns the block; null does nothing.
  static void Destroy(ChannelDelays* delays);

  // The ring's width is fixed when it is made: kInvalidArgument for a format wider than
  // Channels() (the owner makes a wider ring), else kOk with nothing changed.
  Status Prepare(const StageFormat& format) const {
    return format.channels <= channels ? Status::kOk : Status::kInvalidArgument;
  }
  // Channels below `first` are left to another stage (the convolvers); 0 delays every channel.
  void DelayFrom(UINT32 first) { firstDelayed = first; }

  // Real-time: delays the channels from DelayFrom's to channelCount-1 of `frameCount` interleaved
  // frames in place. Channels at or past Channels() are left as they are.
  void Process(float* buffer, UINT32 channelCount, UINT32 frameCount) {
    const UINT32 last = channelCount < channels ? channelCount : channels;
    const UINT32 first = firstDelayed;
    if (first >= last || length == 0) return;
    float* ring = Ring();
    int32_t at = position;
    for (UINT32 f = 0; f < frameCount; ++f) {
      float* __restrict frame = buffer + static_cast<size_t>(f) * channelCount;
      float* __restrict row = ring + static_cast<size_t>(at) * channels;
      for (UINT32 c = first; c < last; ++c) {
        const float out = row[c];
        row[c] = frame[c];
        frame[c] = out;
      }
      if (++at >= length) at = 0;
    }
    position = at;
  }
  // Real-time as well: silence in every channel, position 0.
  void Reset();

  UINT32 Channels() const { return channels; }
  int32_t Frames() const { return length; }

 private:
  ChannelDelays(UINT32 channels, int32_t frames) : channels(channels), length(frames) {}
  float* Ring() { return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(this) + kRingOffset); }

  static constexpr size_t kRingOffset = 16;  // the ring starts one aligned header after the object

  UINT32 channels;       // samples per ring frame
  int32_t length;        // frames of delay
  int32_t position = 0;  // ring frame read and overwritten next
  UINT32 firstDelayed = 0;  // first channel this stage delays
};

static_assert(ChainStage<ChannelDelays>);

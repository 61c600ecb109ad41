// The audio engine's side of one stream through the effect, as Windows drives a global effect:
// create the effect by its class identifier, initialise it with the endpoint's property stores,
// negotiate the format, lock with real connection descriptors, call APOProcess buffer by buffer,
// unlock and release.
//
// Threading: one thread drives a stream from construction to destruction (the control calls and
// the APOProcess calls; the effect's own watcher threads run beside it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio_engine/com_ptr.h"
#include "audio_engine/effect_instance.h"
#include "platform/audio_engine.h"

namespace tarvok {

// What negotiation settled on.
struct NegotiatedFormat {
  UNCOMPRESSEDAUDIOFORMAT requested{};  // the file's format as offered
  UNCOMPRESSEDAUDIOFORMAT accepted{};   // the effect's answer, used for both connections
  bool changed = false;                 // the effect suggested a different format
};

// A 16-byte aligned float buffer, as the engine's connection buffers are.
class ConnectionBuffer {
 public:
  ConnectionBuffer() = default;
  explicit ConnectionBuffer(size_t samples);
  float* Data() const { return samples.get(); }

 private:
  struct Free {
    void operator()(float* block) const;
  };
  std::unique_ptr<float, Free> samples;  // zeroed at allocation
};

class EmulatedStream {
 public:
  // Creates and initialises the effect for the render endpoint `endpointGuid` (braced), through
  // COM, or from `module` itself when given (EffectInterfaces::Create). Throws Failure with the
  // failing call and its HRESULT.
  explicit EmulatedStream(const WideString& endpointGuid, const EffectModule* module = nullptr);
  ~EmulatedStream();

  EmulatedStream(const EmulatedStream&) = delete;
  EmulatedStream& operator=(const EmulatedStream&) = delete;

  // IsInputFormatSupported for the file's format (no opposite format), then
  // IsOutputFormatSupported for the accepted input format against itself; takes the suggestions.
  NegotiatedFormat Negotiate(int channels, int sampleRate, bool isFloat, int bits);

  // LockForProcess with one input and one output descriptor in the negotiated format, each
  // `maxFrames` frames (one shared buffer when `inPlace`).
  void Lock(uint32_t maxFrames, bool inPlace);
  // GetLatency converted back to frames of the stream (nearest frame).
  int64_t LatencyFrames() const;
  HNSTIME Latency() const;

  // The input connection's buffer: fill `frames` frames, then Process.
  float* Input() const { return input.Data(); }
  // APOProcess of `frames` frames (at most maxFrames) marked BUFFER_VALID; returns the output
  // connection's buffer, which holds the result. Throws Failure when the effect reports another
  // frame count or other flags.
  const float* Process(uint32_t frames);
  // The same for a real-time caller: no exception, no allocation. False when the effect reported
  // another frame count or other flags; the output buffer then holds whatever it wrote.
  bool ProcessRealtime(uint32_t frames) noexcept;
  const float* Output() const { return output; }

  void Unlock();

  int Channels() const { return channels; }
  uint32_t MaxFrames() const { return maxFrameCount; }

 private:
  EffectInterfaces effect;                               // the effect's interfaces
  EndpointStores stores;                                 // the endpoint's property stores
  ComPtr<IAudioMediaType> format;                        // negotiated, both connections
  ConnectionBuffer input;                                // input connection buffer
  ConnectionBuffer separateOutput;                       // output buffer unless in place
  float* output = nullptr;                               // the output connection's buffer
  APO_CONNECTION_PROPERTY inputProperty{};               // per-buffer input connection
  APO_CONNECTION_PROPERTY outputProperty{};              // per-buffer output connection
  int channels = 0;                                      // samples per frame
  float framesPerSecond = 0;                             // negotiated rate
  uint32_t maxFrameCount = 0;                            // locked maximum buffer
  bool locked = false;                                   // between Lock and Unlock
};

}  // namespace tarvok

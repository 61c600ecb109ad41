/*
 * Passes audio buffers straight to the chain and follows the stream's lock state: a lock records
 * the format, sizes the buffers that depend on it and rebuilds the slots if the rate changed.
 */
#include "apo/engine/control/processing_engine.h"

#include "platform/audio_engine.h"

RT_CODE_SECTION void ProcessingEngine::Process(float* output, float* input, UINT32 channelCount,
                                               UINT32 frameCount) {
  chain.Process(output, input, channelCount, frameCount);
}

HRESULT ProcessingEngine::OnStreamLocked(const StreamFormat& format) {
  controller->Lock(format);
  if (chain.Ready()) {
    const HRESULT hr = builder->SizeChannelDelays();
    if (FAILED(hr)) return hr;
  }
  const uint64_t samples = static_cast<uint64_t>(format.channelCount) * format.maxFrameCount;
  // The byte count must fit 32 bits; 8 channels of 480 frames give 3840 samples, 15360 bytes.
  if (chain.Ready() && samples > 0 && samples * sizeof(float) <= 0xFFFFFFFFull) {
    chain.SizeInPlaceScratch(static_cast<UINT32>(samples));
  }

  const UINT32 rate = format.sampleRate;
  if (rate == 0 || config.IsBypassed()) return S_OK;
  // Read before the rebuild, which can change it; the fade decision below needs the earlier value.
  const UINT32 oldRate = builder->BuiltSampleRate();
  if (oldRate == rate) return S_OK;
  controller->ApplySettings();
  // The first build with a real rate replaces a build that never carried audio: no fade.
  if (oldRate == 0 && chain.Ready()) chain.SettleFades();
  return S_OK;
}

void ProcessingEngine::OnStreamUnlocked() { controller->Unlock(); }

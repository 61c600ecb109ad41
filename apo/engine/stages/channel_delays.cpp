/*
 * Makes, frees and silences the delay ring, whose object and samples share one block, so a single
 * allocation and a single free cover both.
 */
#include "apo/engine/stages/channel_delays.h"

#include <cstring>
#include <new>

#include "platform/audio_engine.h"

static_assert(sizeof(ChannelDelays) <= 16, "the ring follows a 16-byte header");

HRESULT ChannelDelays::Create(UINT32 channels, int32_t frames, ChannelDelays** delays) {
  if (delays == nullptr) return E_POINTER;
  *delays = nullptr;
  if (frames < 0) return E_INVALIDARG;
  // For 8 channels and 480 frames this is 16 + 8 * 480 * 4 = 15376 bytes; 0 frames gives the
  // header alone, and Process then returns at once.
  const uint64_t size = kRingOffset + uint64_t{channels} * static_cast<uint64_t>(frames) * sizeof(float);
  if (size > 0xFFFFFFFFull) return E_INVALIDARG;
  void* block = nullptr;
  const HRESULT hr = AERT_Allocate(static_cast<UINT32>(size), &block);
  if (FAILED(hr)) return hr;
  if (block == nullptr) return E_OUTOFMEMORY;
  // Writing every byte now keeps the first buffers free of page faults.
  std::memset(block, 0, static_cast<size_t>(size));
  *delays = new (block) ChannelDelays(channels, frames);
  return S_OK;
}

void ChannelDelays::Destroy(ChannelDelays* delays) {
  if (delays == nullptr) return;
  delays->~ChannelDelays();
  AERT_Free(delays);
}

void ChannelDelays::Reset() {
  // Clears the columns below the first delayed channel too; that setting itself stays.
  std::memset(Ring(), 0, static_cast<size_t>(channels) * static_cast<size_t>(length) * sizeof(float));
  position = 0;
}

// A stand-in for the processing engine, linked into the effect object in place of the real one so
// that a test can make the engine's lock step fail. It passes audio through unchanged.
#include "tests/host/scripted_engine.h"

#include <cstring>
#include <new>

#include "apo/engine/control/processing_engine.h"

namespace scripted_engine {
std::atomic<bool> failNextLock{false};
std::atomic<int> locks{0};
}  // namespace scripted_engine

ProcessingEngine::ProcessingEngine(const Preset*) {}

ProcessingEngine::~ProcessingEngine() = default;

// The stand-in never makes slots, so its chain has nothing to return.
ProcessingChain::~ProcessingChain() = default;

HRESULT ProcessingEngine::Setup(const WideString&) { return S_OK; }

void ProcessingEngine::Process(float* output, float* input, UINT32 channelCount, UINT32 frameCount) {
  if (output != input) std::memmove(output, input, sizeof(float) * channelCount * frameCount);
}

HRESULT ProcessingEngine::OnStreamLocked(const StreamFormat&) {
  scripted_engine::locks.fetch_add(1);
  if (scripted_engine::failNextLock.exchange(false)) throw std::bad_alloc();
  return S_OK;
}

void ProcessingEngine::OnStreamUnlocked() {}

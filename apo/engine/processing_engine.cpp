/*
 * Answers questions about the engine's state without changing it. The 3D and automatic volume
 * answers both build on IsBypassed, so a bypass switches off both whatever their own flags say.
 * FadeCounter goes through Slot, which checks the index.
 */
#include "apo/engine/processing_engine.h"

#include "apo/engine/preset_slot.h"

bool ProcessingEngine::IsBypassed() const {
  // One cause is enough: with enabled at 1 and no bypass request, a speakerModeOk of 0 still
  // bypasses.
  return speakerModeOk.load(std::memory_order_relaxed) == 0 ||
         enabled.load(std::memory_order_relaxed) == 0 ||
         bypassRequested.load(std::memory_order_relaxed) == 1;
}

bool ProcessingEngine::Is3dActive() const {
  return !IsBypassed() && threeDEnabled.load(std::memory_order_relaxed) != 0;
}

bool ProcessingEngine::IsAutoVolumeActive() const {
  return !IsBypassed() && autoVolumeEnabled.load(std::memory_order_relaxed) != 0;
}

const PresetSlot* ProcessingEngine::Slot(int index) const {
  // Before Setup, or for an index other than 0 and 1, the answer is null.
  if (slots == nullptr || index < 0 || index >= kSlotCount) return nullptr;
  return &slots[index];
}

float ProcessingEngine::FadeCounter(int index) const {
  const PresetSlot* slot = Slot(index);
  // A missing slot reads as 8192, the value of a finished fade.
  return slot == nullptr ? kFadeEnd : slot->fadeCounter.load(std::memory_order_acquire);
}

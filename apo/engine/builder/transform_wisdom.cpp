#include "apo/engine/builder/transform_wisdom.h"

#include <string>

#include "apo/dsp/fftw_wisdom.h"
#include "apo/dsp/partitioned_convolver.h"
#include "apo/engine/stages/engine_constants.h"

HRESULT StoreConvolverWisdom() {
  // Only wisdom that proves itself is taken up; anything else is measured anew and replaced.
  std::string stored;
  const bool taken = ReadSealedWisdom(&stored) == WisdomVerdict::kAccepted && ImportWisdom(stored);
  {
    // Plans exactly what an engine plans, on buffers from the same allocator; FFTW keeps the
    // wisdom when the convolver releases them.
    PartitionedConvolver convolver(engine::kLatencyFrames, engine::kConvolverLength);
    if (!convolver.Initialize()) return E_OUTOFMEMORY;
  }
  // Nothing new was measured when the planner's wisdom is the stored one.
  const std::string measured = ExportWisdom();
  if (measured.empty() || (taken && measured == stored)) return S_OK;
  return WriteStoredWisdom(measured);
}

HRESULT DeleteConvolverWisdom() { return DeleteStoredWisdom(); }

WisdomVerdict ImportConvolverWisdom() { return ImportStoredWisdom(); }

// A preset as the effect meets it: raw bytes stored in the registry (the shared default preset)
// or in the endpoint's property store, at a random stream rate, channel count and settings; the
// effect is created, initialised and locked (which builds its slot: filter synthesis and the
// convolver load), and runs a few buffers.
//
// Checks: creation, initialisation and lock answer with success or a failure code, never crash;
// every buffer comes back whole and finite.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "fuzz_machine.h"
#include "tests/integration/integration_harness.h"
#include "tools/base/thread_quiescence.h"

namespace {

using namespace integration;

constexpr DWORD kRates[] = {48000, 44100, 96000, 192000, 32000, 88200, 176400, 16000};

using fuzz::TheMachine;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TheMachine();  // the registry the values are written into
  fuzz::Input in(data, size);
  const std::uint8_t shape = in.Take<std::uint8_t>();
  const std::uint8_t settings = in.Take<std::uint8_t>();
  const DWORD rate = kRates[shape % 8];
  const WORD channels = static_cast<WORD>(1 + (shape >> 3) % 8);
  WriteSettings({1u, settings & 1u, (settings >> 1) & 1u, (settings & 4) != 0 ? (settings >> 3) % 8u : 0xFFFFFFFFu,
                 0});
  const std::vector<std::uint8_t> rest = in.Bytes(size);
  const std::vector<BYTE> preset(rest.begin(), rest.end());
  const WideString fx = EndpointKey(0, WIDE("FxProperties"));
  if ((shape & 0x80) != 0) {
    WriteBinary(fx, kEndpointPresetValue.Wide(), preset);
    DeleteValue(kPresetsKeyPath.Wide(), WIDE("Default"));
  } else {
    WriteDefaultPreset(preset);
    DeleteValue(fx, kEndpointPresetValue.Wide());
  }

  // The slot is built off the audio thread: it finishes before the buffers run through it.
  fuzz::RunEffect(channels, rate, shape, (shape & 0x40) != 0, 4);
  return 0;
}

// The machine the effect fuzzers run on, made once per process: the default machine in the
// registry, the endpoint's property stores, and the quiescence check that tells the effect's
// threads from the fuzzer's (it must exist before the effect starts any thread).
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_check.h"
#include "tests/integration/integration_harness.h"
#include "tools/base/thread_quiescence.h"

namespace fuzz {

struct Machine {
  tarvok::ThreadQuiescence quiescence;
  std::unique_ptr<integration::EndpointStores> stores;
};

inline Machine& TheMachine() {
  static Machine* machine = [] {
    auto* m = new Machine;
    integration::ResetMachine(1);
    m->stores = std::make_unique<integration::EndpointStores>(0);
    return m;
  }();
  return *machine;
}

// Starts an effect on the machine's endpoint and, when it starts, lets its slot build finish off
// the audio thread and runs `buffers` buffers of a signal chosen by `shape` through it, each of
// which must come back whole and finite; then waits until the effect's threads are at rest again.
inline void RunEffect(WORD channels, DWORD rate, std::uint8_t shape, bool inPlace, int buffers) {
  Machine& machine = TheMachine();
  {
    integration::EffectStream effect;
    constexpr UINT32 kFrames = 480;
    if (effect.Start(*machine.stores, channels, rate, kFrames, inPlace) == S_OK) {
      CHECK(machine.quiescence.WaitUntilQuiet(std::chrono::milliseconds(20000)));
      std::vector<float> input(std::size_t{kFrames} * channels), output(input.size());
      integration::SignalSource source(shape);
      for (int b = 0; b < buffers; ++b) {
        source.Fill(input.data(), input.size());
        CHECK(effect.Process(input.data(), output.data(), kFrames) == kFrames);
        for (float sample : output) CHECK(std::isfinite(sample));
      }
    }
    effect.Release();
  }
  CHECK(machine.quiescence.WaitUntilQuiet(std::chrono::milliseconds(20000)));
}

}  // namespace fuzz

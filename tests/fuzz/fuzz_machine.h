// The machine the effect fuzzers run on, made once per process: the default machine in the
// registry, the endpoint's property stores, and the quiescence check that tells the effect's
// threads from the fuzzer's (it must exist before the effect starts any thread).
#pragma once

#include <memory>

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

}  // namespace fuzz

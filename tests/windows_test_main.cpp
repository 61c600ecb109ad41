// The test programs' main on Windows: COM is started for the whole process (the multithreaded
// apartment, which every thread of the process then belongs to), as in the audio engine's process,
// and the registry keys the tests own are named for platform::registry::Reset.
#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdio>

#include "platform/registry.h"
#include "tests/support/owned_registry_keys.h"

int main(int argc, char** argv) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    std::fprintf(stderr, "CoInitializeEx failed with 0x%08lX\n", static_cast<unsigned long>(hr));
    return 2;
  }
  platform::registry::SetOwnedKeys(test_support::OwnedRegistryKeys());
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  return result;
}

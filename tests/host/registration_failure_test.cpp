// Registration of the loaded module when a registry write fails: the first failing write ends
// the effect's entry in the audio engine's list; a failure after that entry was written removes
// it again; an unregistration whose early step fails keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "module_harness.h"
#include "platform/registry.h"
#include "platform/testing.h"

namespace pt = platform::testing;

namespace {

const WideString kApoEntry = WideString(WIDE("AudioEngine\\AudioProcessingObjects\\")) + kEffectClsidText;

// The entry's value names, sorted (enumeration order differs between registries), or nothing
// without the entry.
std::vector<WideString> EntryValueNames(bool* exists = nullptr) {
  std::vector<WideString> names;
  HKEY key = nullptr;
  const bool found = RegOpenKeyExW(HKEY_CLASSES_ROOT, kApoEntry.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (exists != nullptr) *exists = found;
  if (!found) return names;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<WideString> Sorted(std::vector<WideString> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The twelve values of the entry, in the order they are written.
const std::vector<WideString> kEntryValues = {
    WIDE("FriendlyName"),         WIDE("Copyright"),           WIDE("MajorVersion"),
    WIDE("MinorVersion"),         WIDE("Flags"),               WIDE("MinInputConnections"),
    WIDE("MaxInputConnections"),  WIDE("MinOutputConnections"), WIDE("MaxOutputConnections"),
    WIDE("MaxInstances"),         WIDE("NumAPOInterfaces"),    WIDE("APOInterface0"),
};

using RegistrationFailureTest = ModuleTest;

#if !defined(_WIN32)  // the registry's fault injection is the stand-in's

constexpr HRESULT kAccessDenied = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// Disarms the write fault whatever the test left it at.
class RegistryWriteFault {
 public:
  RegistryWriteFault() = default;
  RegistryWriteFault(const RegistryWriteFault&) = delete;
  RegistryWriteFault& operator=(const RegistryWriteFault&) = delete;
  ~RegistryWriteFault() { pt::FailRegistryValueWrite(0); }
  void Arm(long nth) { pt::FailRegistryValueWrite(nth); }
};

TEST_F(RegistrationFailureTest, FirstFailingWriteEndsTheEntry) {
  RegistryWriteFault fault;
  for (std::size_t failing = 1; failing <= kEntryValues.size(); ++failing) {
    SCOPED_TRACE(failing);
    ASSERT_EQ(Module().unregisterServer(), S_OK);
    fault.Arm(static_cast<long>(failing));
    EXPECT_EQ(Module().registerServer(), kAccessDenied);
    const std::vector<WideString> written(kEntryValues.begin(), kEntryValues.begin() + (failing - 1));
    EXPECT_EQ(EntryValueNames(), Sorted(written));
    fault.Arm(0);
    ASSERT_EQ(Module().registerServer(), S_OK);
  }
}

TEST_F(RegistrationFailureTest, FailureAfterTheEntryRemovesIt) {
  // Every write after the entry's twelve (AppID, class and type library entries) in turn, until
  // a registration gets through without reaching the failing write.
  RegistryWriteFault fault;
  int laterSteps = 0;
  for (long failing = static_cast<long>(kEntryValues.size()) + 1;; ++failing) {
    SCOPED_TRACE(failing);
    // From a clean machine: a failed registration leaves COM entries that unregistration cannot
    // remove all of (no type library), so a whole registration comes first.
    ASSERT_EQ(Module().registerServer(), S_OK);
    ASSERT_EQ(Module().unregisterServer(), S_OK);
    fault.Arm(failing);
    const HRESULT hr = Module().registerServer();
    fault.Arm(0);
    if (hr == S_OK) break;
    ++laterSteps;
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    bool exists = true;
    EntryValueNames(&exists);
    EXPECT_FALSE(exists) << "the entry stays after a failure in write " << failing;
    ASSERT_LT(failing, 200) << "registration never succeeded";
  }
  EXPECT_GE(laterSteps, 3) << "the AppID, class and type library writes";
  EXPECT_EQ(EntryValueNames(), Sorted(kEntryValues));
}

#endif

TEST_F(RegistrationFailureTest, UnregistrationWhoseTypeLibraryStepFailsKeepsTheEntry) {
  // Without its version key the type library cannot be unregistered.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, WIDE("TypeLib\\{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}\\1.0")),
            ERROR_SUCCESS);
  const HRESULT hr = Module().unregisterServer();
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_EQ(EntryValueNames(), Sorted(kEntryValues));
}

}  // namespace

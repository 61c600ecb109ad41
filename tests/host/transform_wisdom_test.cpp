// The convolver's FFTW wisdom stored at registration: where it is, that it is the
// single-precision library's, that it is kept while it fits, replaced when it does not and
// removed at unregistration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_harness.h"
#include "platform/registry.h"

namespace {

constexpr const WCHAR* kProductKey = WIDE("SOFTWARE\\Mirelund\\TARVOKAPO");
constexpr const WCHAR* kWisdomValue = WIDE("ConvolverWisdom");

struct Stored {
  bool present = false;
  DWORD type = REG_NONE;
  std::string text;
};

// A missing key or value leaves present false, so "not stored" stays distinct from "stored but
// empty". The first query asks only for the size, the second fetches that many bytes.
Stored ReadWisdom() {
  Stored stored;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return stored;
  DWORD size = 0;
  if (RegQueryValueExW(key, kWisdomValue, nullptr, &stored.type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, kWisdomValue, nullptr, &stored.type, data.data(), &size) == ERROR_SUCCESS) {
      stored.present = true;
      // The value is raw bytes, so the length comes from the size the second query reported and
      // not from a terminator; an embedded zero byte would survive into text.
      stored.text.assign(data.begin(), data.begin() + size);
    }
  }
  RegCloseKey(key);
  return stored;
}

// Stores the text without a terminating zero. The ASSERT macros leave only this helper, so the
// calling test runs on after a failure here.
void WriteWisdom(const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, kWisdomValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The test bodies read the wisdom without registering first, so it must already be stored when a
// body starts.
class WisdomTest : public ModuleTest {};

TEST_F(WisdomTest, RegistrationStoresSinglePrecisionWisdomOnly) {
  const Stored stored = ReadWisdom();
  ASSERT_TRUE(stored.present);
  EXPECT_EQ(stored.type, static_cast<DWORD>(REG_BINARY));
  // FFTW names the library in the text: single precision is "fftwf_wisdom", double "fftw_wisdom".
  EXPECT_EQ(stored.text.rfind("(fftw-3", 0), 0u) << stored.text.substr(0, 40);
  EXPECT_NE(stored.text.find(" fftwf_wisdom"), std::string::npos);
  // The leading space and the underscore matter: " fftw_wisdom" does not match inside "
  // fftwf_wisdom", because an f follows "fftw" there.
  EXPECT_EQ(stored.text.find(" fftw_wisdom"), std::string::npos);
  EXPECT_EQ(stored.text.find('\0'), std::string::npos);
}

TEST_F(WisdomTest, RegisteringAgainKeepsWisdomThatFits) {
  const Stored first = ReadWisdom();
  ASSERT_TRUE(first.present);
  ASSERT_EQ(Module().registerServer(), S_OK);
  const Stored second = ReadWisdom();
  ASSERT_TRUE(second.present);
  EXPECT_EQ(second.text, first.text);
}

TEST_F(WisdomTest, WisdomThatIsNotFftwsIsReplacedAndTheEffectStillRuns) {
  // The first text has nothing of FFTW's form; the second starts like real wisdom but breaks off
  // inside a parenthesis.
  for (const char* bad : {"not wisdom at all", "(fftw-3.3.10 fftwf_wisdom #x1 ("}) {
    WriteWisdom(bad);
    ASSERT_EQ(Module().registerServer(), S_OK);
    const Stored stored = ReadWisdom();
    ASSERT_TRUE(stored.present);
    // The second bad text itself contains " fftwf_wisdom", so the search below would pass even if
    // nothing had been replaced. This comparison rules that out.
    EXPECT_NE(stored.text, bad);
    EXPECT_NE(stored.text.find(" fftwf_wisdom"), std::string::npos);
    // Registration has just replaced the bad text, so it is put back for Initialize to meet.
    WriteWisdom(bad);
    // The effect, reading it before it plans, measures instead.
    EndpointStores stores;
    Effect effect;
    ASSERT_TRUE(effect.created());
    EXPECT_EQ(effect.Initialize(stores), S_OK);
  }
}

TEST_F(WisdomTest, UnregistrationRemovesTheStoredWisdom) {
  ASSERT_TRUE(ReadWisdom().present);
  ASSERT_EQ(Module().unregisterServer(), S_OK);
  EXPECT_FALSE(ReadWisdom().present);
  // Registering after a removal has to create the value from nothing, not just keep or replace
  // one.
  ASSERT_EQ(Module().registerServer(), S_OK);
  EXPECT_TRUE(ReadWisdom().present);
}

}  // namespace

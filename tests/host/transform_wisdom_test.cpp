// The convolver's FFTW wisdom stored at registration: where it is, that it is the
// single-precision library's and sealed, that it is kept while it fits, that a damaged or
// hostile value neither stops nor aborts the effect and is replaced by the next registration,
// and that unregistration removes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apo/dsp/wisdom_format.h"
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
  std::string text;
  ASSERT_EQ(UnsealWisdom(stored.text, &text), WisdomVerdict::kAccepted) << stored.text.substr(0, 60);
  // FFTW names the library in the text: single precision is "fftwf_wisdom", double "fftw_wisdom".
  EXPECT_EQ(text.rfind("(fftw-3", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find(" fftwf_wisdom"), std::string::npos);
  EXPECT_EQ(text.find(" fftw_wisdom"), std::string::npos);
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

// Values that are not sealed wisdom of this version, among them one on which FFTW's import
// asserted and so aborted the process that loads the effect: the effect starts and plans by
// measuring, and the next registration stores sealed wisdom in their place.
TEST_F(WisdomTest, AnyValueThatDoesNotProveItselfIsIgnoredAndReplaced) {
  std::string genuine;
  ASSERT_EQ(UnsealWisdom(ReadWisdom().text, &genuine), WisdomVerdict::kAccepted);
  // The first plan line's first flags field, which FFTW keeps in 20 bits, at 2^20.
  const size_t flags = genuine.find(" #x", genuine.find("\n  (")) + 3;
  const std::string outOfRange = genuine.substr(0, flags) + "100000" + genuine.substr(genuine.find(' ', flags));
  std::string badChecksum = SealWisdom(genuine);
  badChecksum.back() = badChecksum.back() == '\n' ? ' ' : '\n';
  const std::string bad[] = {"not wisdom at all", "(fftw-3.3.10 fftwf_wisdom #x1 (",
                             genuine,  // as earlier versions stored it, unsealed
                             outOfRange, SealWisdom(outOfRange), badChecksum};
  for (const std::string& value : bad) {
    SCOPED_TRACE(value.substr(0, 60));
    WriteWisdom(value);
    {
      // The effect, reading it before it plans, measures instead.
      EndpointStores stores;
      Effect effect;
      ASSERT_TRUE(effect.created());
      EXPECT_EQ(effect.Initialize(stores), S_OK);
    }
    ASSERT_EQ(Module().registerServer(), S_OK);
    const Stored stored = ReadWisdom();
    ASSERT_TRUE(stored.present);
    EXPECT_NE(stored.text, value);
    EXPECT_EQ(UnsealWisdom(stored.text, nullptr), WisdomVerdict::kAccepted);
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

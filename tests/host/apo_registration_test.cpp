// The effect's entry in the audio engine's list, written from registration records other than
// the module's own: the text fields' 512-byte limit (terminator included) and the first failing
// write ending the entry with what was written before it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apo/host/apo_registration.h"
#include "platform/registry.h"

namespace {

// A class identifier of no real class, so that the test's entry is its own.
constexpr CLSID kTestClsid = {0x6d1c3a52, 0x8e47, 0x4b90, {0xa1, 0x2f, 0x3c, 0x5e, 0x7d, 0x90, 0x1b, 0x64}};
const WideString kEntry = WIDE("AudioEngine\\AudioProcessingObjects\\{6D1C3A52-8E47-4B90-A12F-3C5E7D901B64}");

APO_REG_PROPERTIES Record(std::size_t friendlyLength, std::size_t copyrightLength) {
  APO_REG_PROPERTIES record{};
  record.clsid = kTestClsid;
  record.Flags = static_cast<APO_FLAG>(0xF);
  for (std::size_t i = 0; i < friendlyLength; ++i) record.szFriendlyName[i] = static_cast<WCHAR>('a' + i % 26);
  for (std::size_t i = 0; i < copyrightLength; ++i) record.szCopyrightInfo[i] = static_cast<WCHAR>('A' + i % 26);
  record.u32MajorVersion = 1;
  record.u32NumAPOInterfaces = 1;
  return record;
}

// The names of the entry's values and the size of one of them, or nothing when it is absent.
struct Entry {
  bool exists = false;
  std::vector<WideString> names;
};

Entry ReadEntry() {
  Entry entry;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kEntry.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return entry;
  entry.exists = true;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    entry.names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return entry;
}

DWORD ValueSize(const WCHAR* name) {
  DWORD size = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kEntry.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) size = 0;
  RegCloseKey(key);
  return size;
}

class ApoRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override { UnregisterApo(kTestClsid); }
  void TearDown() override { UnregisterApo(kTestClsid); }
};

TEST_F(ApoRegistrationTest, TextsUpTo512BytesWithTheirTerminatorAreWritten) {
  const APO_REG_PROPERTIES record = Record(255, 255);  // 255 characters and the null: 512 bytes
  ASSERT_EQ(RegisterApo(&record), S_OK);
  EXPECT_EQ(ValueSize(WIDE("FriendlyName")), 512u);
  EXPECT_EQ(ValueSize(WIDE("Copyright")), 512u);
  EXPECT_EQ(ReadEntry().names.size(), 12u);
}

struct LongTextCase {
  const char* name;
  std::size_t friendlyLength, copyrightLength;
  std::vector<WideString> written;  // values the entry holds afterwards
};

TEST_F(ApoRegistrationTest, ALongerTextEndsTheEntryWithWhatWasWrittenBefore) {
  // A full field of 256 characters has no room for its terminator: 514 bytes.
  const LongTextCase cases[] = {
      {"friendly name", 256, 10, {}},
      {"copyright", 10, 256, {WIDE("FriendlyName")}},
  };
  for (const LongTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    const APO_REG_PROPERTIES record = Record(c.friendlyLength, c.copyrightLength);
    EXPECT_EQ(RegisterApo(&record), E_INVALIDARG);
    const Entry entry = ReadEntry();
    EXPECT_TRUE(entry.exists);
    EXPECT_EQ(entry.names, c.written);
    UnregisterApo(kTestClsid);
  }
}

}  // namespace

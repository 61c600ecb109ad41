/*
 * Checks from both sides the property store that CreateRegistryPropertyStore puts over a registry
 * key. Raw registry values are written and read as PROPVARIANTs, and PROPVARIANTs set through the
 * store are read back raw. PropertyKeyValueName links the two, turning a property key into the
 * name of the value that holds it. TypeCases supplies the data for both directions, so reading and
 * writing are held to the same table. The remaining tests cover missing and unsupported values,
 * access modes, enumeration, argument checks and reference counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "com_test_support.h"
#include "platform/com.h"
#include "platform/testing.h"

namespace {

using com_test::ReadValue;
using com_test::Ref;
using com_test::WriteValue;

// The expected value names below spell this GUID out as text, so a change here has to be made
// there too.
constexpr GUID kSet = {0x5B4711DA, 0xF606, 0x4AEB, {0x9F, 0xF3, 0xBB, 0xEE, 0x32, 0xC6, 0xDB, 0xD7}};
const WideString kPath = WIDE("SOFTWARE\\TarvokTest\\Endpoint\\FxProperties");

PROPERTYKEY Key(DWORD pid) { return PROPERTYKEY{kSet, pid}; }

// Resets the registry before each test, so the key at kPath is absent until a test or the store
// writes to it.
class PropertyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
#if !defined(_WIN32)
    platform::testing::ResetStandardEffect();
#endif
  }

  Ref<IPropertyStore> Open(DWORD mode) {
    Ref<IPropertyStore> store;
    // ASSERT can't be used in a function that returns a value, so a failed creation is recorded
    // here and the test goes on with what the Ref holds.
    EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, kPath, mode, store.out()), S_OK);
    return store;
  }
};

// Gives the bytes a REG_SZ holds: each unit low byte first, then a two-byte terminator. U+00E9
// becomes E9 00, and an empty string becomes 00 00.
std::vector<BYTE> Utf16Bytes(const WideString& text) {
  std::vector<BYTE> bytes;
  for (WCHAR c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

TEST_F(PropertyStore, ValueNamesSpellTheKeyInLowerCase) {
  EXPECT_EQ(platform::PropertyKeyValueName(PKEY_AudioEndpoint_GUID), WIDE("{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4"));
  EXPECT_EQ(platform::PropertyKeyValueName(Key(26)), WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},26"));
  EXPECT_EQ(platform::PropertyKeyValueName(Key(0)), WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},0"));
  // The largest 32-bit id must print as unsigned; a signed conversion would give -1.
  EXPECT_EQ(platform::PropertyKeyValueName(Key(4294967295u)),
            WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},4294967295"));
}

// One property of each type, as the registry holds it and as the store gives it.
struct TypeCase {
  const char* what;
  // Differs from case to case, so the values can lie side by side under one key.
  DWORD pid;
  DWORD registryType;
  // For strings this includes the terminator, which the write test expects in the registry as
  // well.
  std::vector<BYTE> registryData;
  VARTYPE vt;
};

// The dword bytes 78 56 34 12 are 0x12345678 in little-endian order. That number is written out in
// ExpectVariantHolds and in the write test, so the three change together.
std::vector<TypeCase> TypeCases() {
  return {
      {"dword", 6, REG_DWORD, {0x78, 0x56, 0x34, 0x12}, VT_UI4},
      {"string", 4, REG_SZ, Utf16Bytes(WIDE("{0A1B2C3D-aaaa-4bbb-8ccc-0123456789ab} \u00e9")), VT_LPWSTR},
      {"empty string", 5, REG_SZ, Utf16Bytes(WIDE("")), VT_LPWSTR},
      {"bytes", 0, REG_BINARY, {'t', 'k', 'n', 'p', 0, 0xFF, 0x80, 1}, VT_VECTOR | VT_UI1},
      {"no bytes", 1, REG_BINARY, {}, VT_VECTOR | VT_UI1},
  };
}

void ExpectVariantHolds(const PROPVARIANT& value, const TypeCase& c) {
  // The type comes first because it decides which union member may be read; on a mismatch the
  // assertion leaves before touching one.
  ASSERT_EQ(value.vt, c.vt) << c.what;
  if (c.vt == VT_UI4) {
    EXPECT_EQ(value.ulVal, 0x12345678u) << c.what;
  } else if (c.vt == VT_LPWSTR) {
    ASSERT_NE(value.pwszVal, nullptr);
    // Encodes the text again, terminator included, so it can be compared byte for byte with the
    // registry data.
    const std::vector<BYTE> bytes = Utf16Bytes(value.pwszVal);
    EXPECT_EQ(bytes, c.registryData) << c.what;
  } else {
    ASSERT_EQ(value.caub.cElems, c.registryData.size()) << c.what;
    // An empty vector may have a null data pointer, which memcmp must not be given even for length
    // 0.
    if (!c.registryData.empty()) {
      EXPECT_EQ(std::memcmp(value.caub.pElems, c.registryData.data(), c.registryData.size()), 0) << c.what;
    }
  }
}

TEST_F(PropertyStore, RegistryValuesReadAsProperties) {
  for (const TypeCase& c : TypeCases()) {
    const WideString name = platform::PropertyKeyValueName(Key(c.pid));
    ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, kPath, name.c_str(), c.registryType, c.registryData.data(),
                           static_cast<DWORD>(c.registryData.size())));
  }
  Ref<IPropertyStore> store = Open(STGM_READ);
  for (const TypeCase& c : TypeCases()) {
    PROPVARIANT value;
    value.vt = 0x7FFF;  // overwritten, whatever it held
    ASSERT_EQ(store->GetValue(Key(c.pid), &value), S_OK) << c.what;
    ExpectVariantHolds(value, c);
    // Frees the string or byte array that GetValue allocated for the caller.
    EXPECT_EQ(PropVariantClear(&value), S_OK);
  }
}

TEST_F(PropertyStore, PropertiesWriteAsRegistryValues) {
  Ref<IPropertyStore> store = Open(STGM_READWRITE);
  for (const TypeCase& c : TypeCases()) {
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = c.vt;
    // A copy, because the PROPVARIANT members are pointers to non-const data and the table entry
    // is const.
    std::vector<BYTE> elements = c.registryData;
    WideString text;
    if (c.vt == VT_UI4) {
      value.ulVal = 0x12345678u;
    } else if (c.vt == VT_LPWSTR) {
      // Rebuilds the text from byte pairs and leaves out the terminator. With 6 bytes it runs for
      // i = 0 and 2, giving two characters; with the 2 bytes of an empty string it doesn't run.
      for (std::size_t i = 0; i + 3 < elements.size(); i += 2) {
        text.push_back(static_cast<WCHAR>(elements[i] | elements[i + 1] << 8));
      }
      // The variant only borrows text and elements, so it must not go through PropVariantClear,
      // which would free memory these containers own.
      value.pwszVal = text.data();
    } else {
      value.caub.cElems = static_cast<ULONG>(elements.size());
      value.caub.pElems = elements.empty() ? nullptr : elements.data();
    }
    ASSERT_EQ(store->SetValue(Key(c.pid), value), S_OK) << c.what;
    // Reads past the store, so an error made alike in writing and reading can't cancel itself out.
    const auto raw = ReadValue(HKEY_LOCAL_MACHINE, kPath, platform::PropertyKeyValueName(Key(c.pid)).c_str());
    ASSERT_TRUE(raw.has_value()) << c.what;
    EXPECT_EQ(raw->type, c.registryType) << c.what;
    EXPECT_EQ(raw->data, c.registryData) << c.what;

    PROPVARIANT back;
    ASSERT_EQ(store->GetValue(Key(c.pid), &back), S_OK);
    ExpectVariantHolds(back, c);
    PropVariantClear(&back);
  }
  EXPECT_EQ(store->Commit(), S_OK);
}

TEST_F(PropertyStore, MissingPropertiesAreEmptyAndAppearLater) {
  Ref<IPropertyStore> store = Open(STGM_READ);  // the key does not exist yet
  PROPVARIANT value;
  ASSERT_EQ(store->GetValue(Key(6), &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  // A value other than 0, so the check below shows that GetCount wrote its result.
  DWORD count = 99;
  EXPECT_EQ(store->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);

  ASSERT_TRUE(com_test::WriteDword(HKEY_LOCAL_MACHINE, kPath, WIDE("unrelated"), 1));
  ASSERT_EQ(store->GetValue(Key(6), &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);  // the key exists, the value does not

  // The store opened at the top must see this later write, so it can't rely on what it found when
  // it was opened.
  ASSERT_TRUE(com_test::WriteDword(HKEY_LOCAL_MACHINE, kPath, platform::PropertyKeyValueName(Key(6)).c_str(), 2));
  ASSERT_EQ(store->GetValue(Key(6), &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_EQ(value.ulVal, 2u);
}

TEST_F(PropertyStore, RegistryTypesWithoutAPropertyFormReadAsEmpty) {
  const ULONGLONG qword = 5;
  // One string "a" in UTF-16, its terminator, and the extra terminator that ends the list: 6
  // bytes.
  const std::vector<BYTE> multi = {'a', 0, 0, 0, 0, 0};
  const BYTE shortDword[2] = {1, 2};
  ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, kPath, platform::PropertyKeyValueName(Key(1)).c_str(), REG_QWORD,
                         &qword, sizeof(qword)));
  ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, kPath, platform::PropertyKeyValueName(Key(2)).c_str(), REG_MULTI_SZ,
                         multi.data(), static_cast<DWORD>(multi.size())));
  const bool shortWritten = WriteValue(HKEY_LOCAL_MACHINE, kPath, platform::PropertyKeyValueName(Key(3)).c_str(),
                                       REG_DWORD, shortDword, sizeof(shortDword));
  Ref<IPropertyStore> store = Open(STGM_READ);
  for (DWORD pid : {1u, 2u, 3u}) {
    if (pid == 3 && !shortWritten) continue;  // the registry may refuse a short REG_DWORD itself
    PROPVARIANT value;
    // An unreadable type is reported as success with VT_EMPTY, the same answer as for a missing
    // value, and not as an error.
    ASSERT_EQ(store->GetValue(Key(pid), &value), S_OK) << pid;
    EXPECT_EQ(value.vt, VT_EMPTY) << pid;
  }
}

TEST_F(PropertyStore, ReadOnlyStoreRefusesWrites) {
  Ref<IPropertyStore> store = Open(STGM_READ);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = 1;
  EXPECT_EQ(store->SetValue(Key(6), value), E_ACCESSDENIED);
  // The refused write must not leave even an empty key behind.
  EXPECT_FALSE(com_test::KeyExists(HKEY_LOCAL_MACHINE, kPath));
  EXPECT_EQ(store->Commit(), E_ACCESSDENIED);
}

TEST_F(PropertyStore, WritingEmptyRemovesAndUnsupportedTypesAreRefused) {
  Ref<IPropertyStore> store = Open(STGM_WRITE);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UI4;
  value.ulVal = 3;
  ASSERT_EQ(store->SetValue(Key(6), value), S_OK);
  // PropVariantInit leaves VT_EMPTY, and setting that means removing the value.
  PROPVARIANT empty;
  PropVariantInit(&empty);
  ASSERT_EQ(store->SetValue(Key(6), empty), S_OK);
  EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, kPath, platform::PropertyKeyValueName(Key(6)).c_str()).has_value());
  EXPECT_EQ(store->SetValue(Key(6), empty), S_OK);  // already gone: still fine

  PROPVARIANT blob;
  PropVariantInit(&blob);
  blob.vt = VT_BLOB;
  EXPECT_EQ(store->SetValue(Key(7), blob), E_INVALIDARG);
  PROPVARIANT nullText;
  PropVariantInit(&nullText);
  // The type says string, but the pointer is still null from PropVariantInit.
  nullText.vt = VT_LPWSTR;
  EXPECT_EQ(store->SetValue(Key(7), nullText), E_INVALIDARG);
  PROPVARIANT badVector;
  PropVariantInit(&badVector);
  badVector.vt = VT_VECTOR | VT_UI1;
  // Claims 4 elements with a null pointer. A count of 0 with a null pointer is valid and is
  // covered by the "no bytes" case.
  badVector.caub.cElems = 4;
  EXPECT_EQ(store->SetValue(Key(7), badVector), E_INVALIDARG);
  EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, kPath, platform::PropertyKeyValueName(Key(7)).c_str()).has_value());
}

// Of the eight values written, two have names that spell a property key; the other six must be
// left out of both the count and the listing.
TEST_F(PropertyStore, EnumerationListsOnlyValuesThatNameProperties) {
  const WideString names[] = {
      WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6"),   // a property
      WIDE("{5B4711DA-F606-4AEB-9FF3-BBEE32C6DBD7},26"),  // the same set in upper case: also one
      WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},06"),  // not the canonical spelling
      WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},"),    // no id
      WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},x"),
      WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7}"),
      WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},4294967296"),  // past 32 bits
      WIDE("DisableSpeakerModeMonitoring"),
  };
  for (const WideString& name : names) {
    ASSERT_TRUE(com_test::WriteDword(HKEY_LOCAL_MACHINE, kPath, name.c_str(), 1));
  }
  Ref<IPropertyStore> store = Open(STGM_READ);
  DWORD count = 0;
  ASSERT_EQ(store->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  std::vector<DWORD> pids;
  for (DWORD i = 0; i < count; ++i) {
    PROPERTYKEY key;
    ASSERT_EQ(store->GetAt(i, &key), S_OK);
    EXPECT_TRUE(key.fmtid == kSet);
    pids.push_back(key.pid);
    PROPVARIANT value;
    // The second name is stored in upper case while PropertyKeyValueName spells lower case, so
    // this read relies on registry value names ignoring case.
    ASSERT_EQ(store->GetValue(key, &value), S_OK);  // every listed key reads
    EXPECT_EQ(value.vt, VT_UI4);
  }
  // Sorted first, so the test doesn't depend on the order of enumeration.
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<DWORD>{6, 26}));
  PROPERTYKEY key;
  // With a count of 2 the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(store->GetAt(2, &key), E_INVALIDARG);
  EXPECT_EQ(store->GetCount(nullptr), E_POINTER);
  EXPECT_EQ(store->GetAt(0, nullptr), E_POINTER);
  EXPECT_EQ(store->GetValue(Key(6), nullptr), E_POINTER);
}

TEST_F(PropertyStore, CreationChecksItsArgumentsAndCountsReferences) {
  EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, kPath, STGM_READ, nullptr), E_POINTER);
  // Starts as a non-null value so that the check below proves the failed creation set it to null.
  IPropertyStore* store = reinterpret_cast<IPropertyStore*>(1);
  EXPECT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, kPath, 0x3, &store), E_INVALIDARG);
  EXPECT_EQ(store, nullptr);

  ASSERT_EQ(platform::CreateRegistryPropertyStore(HKEY_LOCAL_MACHINE, kPath, STGM_READ, &store), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(store->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // QueryInterface for IUnknown must give the object's identity, here the same address as the
  // store.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(store));
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(store->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // Creation gave one reference and the successful QueryInterface a second, so AddRef makes three.
  // The failed query must not have added one, or the numbers from here down would be off.
  EXPECT_EQ(store->AddRef(), 3u);
  EXPECT_EQ(store->Release(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(store->Release(), 0u);  // deleted: the leak checker would see it otherwise
}

}  // namespace

// The process-wide registry: names, typed values, sizes, access masks, deletion, enumeration,
// deleted keys and change notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/testing.h"
#include "platform/win32.h"
#include "tests/wine.h"

namespace {

using Bytes = std::vector<BYTE>;

// Every key of these tests lies below one key of their own, so that they also run against the
// system's registry on Windows, where HKEY_LOCAL_MACHINE itself belongs to the system.
constexpr const WCHAR* kTestRoot = WIDE("SOFTWARE\\TarvokTest\\Registry");

// Fixture that gives each test an emptied registry and one open key, `root`, to work below.
// Handles from Create and Open collect in `opened`; TearDown closes them, then the root, and
// resets again so that nothing carries over to the next test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { StartAfresh(); }
  // A clean machine with the tests' root key, opened as `root`.
  void StartAfresh() {
    // SetUp arrives here with a null root, but NotificationsFollowFilterAndSubtree calls this
    // again in mid-test, so the handle of the previous round has to be closed before its key is
    // wiped.
    if (root != nullptr) RegCloseKey(root);
    root = nullptr;
    platform::registry::Reset();
    // ASSERT_EQ returns from the enclosing function on failure, which is why this helper has to be
    // void. It leaves only StartAfresh, not the function that called it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestRoot, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    // Statuses are ignored on purpose here: a test may have deleted the key behind a handle or
    // reset the whole registry, and a failed Create or Open has stored a null handle.
    for (HKEY key : opened) RegCloseKey(key);
    if (root != nullptr) RegCloseKey(root);
    platform::registry::Reset();
  }

  // Creates (or opens) a key below the tests' root; closed after the test.
  HKEY Create(const WCHAR* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // Missing parent keys are created along the way, so a path such as Tree\Child\Grandchild needs
    // one call.
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS)
        << "creating key";
    opened.push_back(key);
    return key;
  }
  // Unlike Create, this fails when the key does not exist. Tests use it to get a second handle
  // with narrower rights, or to reach a key through a differently cased path.
  HKEY Open(const WCHAR* path, REGSAM access) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, path, 0, access, &key), ERROR_SUCCESS) << "opening key";
    opened.push_back(key);
    return key;
  }

  HKEY root = nullptr;       // the tests' own key, KEY_ALL_ACCESS
  std::vector<HKEY> opened;  // handles to close at the end
};

// Returns the raw status instead of checking it, since many tests expect the write to be refused.
LONG SetDword(HKEY key, const WCHAR* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Reads a value in two calls: the first passes no buffer and learns type and size, the second
// fetches the bytes. On a failure of the first, `data` is left as it was. The value must not grow
// between the calls, or the second one reports ERROR_MORE_DATA.
LONG Query(HKEY key, const WCHAR* name, DWORD* type, Bytes* data) {
  DWORD size = 0;
  LONG status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  data->assign(size, 0);
  // For an empty value data() may be null, which turns this into another size query; that succeeds
  // too and leaves `data` empty, as it should be.
  return RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
}

Bytes WideBytes(WideString text) {
  // One character more than the text, for the terminator that string values store with their data:
  // "Text" becomes (4 + 1) * 2 = 10 bytes. c_str() supplies that terminating zero to the copy
  // below.
  Bytes bytes((text.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), text.c_str(), bytes.size());
  return bytes;
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndCasePreserving) {
  HKEY settings = Create(WIDE("SOFTWARE\\Mirelund\\TARVOKAPO\\Settings"));
  ASSERT_EQ(SetDword(settings, WIDE("TarvokEnabled"), 1), ERROR_SUCCESS);
  HKEY same = Open(WIDE("software\\MIRELUND\\tarvokapo\\settings"), KEY_READ);
  DWORD type = 0;
  Bytes data;
  ASSERT_EQ(Query(same, WIDE("TARVOKENABLED"), &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // A differently cased rewrite changes the value, not its name; a second create opens.
  ASSERT_EQ(SetDword(settings, WIDE("tarvokenabled"), 0), ERROR_SUCCESS);
  DWORD disposition = 0;
  HKEY again = nullptr;
  // This key was never created by name; it came into being as a parent in the path of the first
  // Create. Hence the disposition must say "opened", although the spelling differs.
  ASSERT_EQ(RegCreateKeyExW(root, WIDE("Software\\mirelund"), 0, nullptr, 0, KEY_READ, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  opened.push_back(again);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  WCHAR name[64];
  // The length goes in as the buffer's room in characters, terminator included, and comes out as
  // the name's length without it. That is why the name can be built from (name, length).
  DWORD length = 64;
  ASSERT_EQ(RegEnumValueW(settings, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(WideString(name, length), WIDE("TarvokEnabled"));
  // The call before has overwritten length with 13, the length of "TarvokEnabled". Without
  // restoring it, the next call would be told of a buffer smaller than the real one.
  length = 64;
  // No second value exists, so the rewrite under "tarvokenabled" hit the first one instead of
  // adding a neighbour.
  EXPECT_EQ(RegEnumValueW(settings, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  length = 64;
  ASSERT_EQ(RegEnumKeyExW(root, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The spelling of the first creation stays, although "Software" was passed to a later create
  // call.
  EXPECT_EQ(WideString(name, length), WIDE("SOFTWARE"));
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytes) {
  HKEY key = Create(WIDE("Values"));
  const DWORD dword = 0xDEADBEEF;
  const ULONGLONG qword = 0x0123456789ABCDEFull;
  struct Case {
    const WCHAR* name;
    DWORD type;
    Bytes data;
  };
  // The list covers number types, strings with their terminators, a value without data, a type
  // number without a named constant and the unnamed default value. The REG_MULTI_SZ bytes are five
  // two-byte units: a, 0, b, 0 and the closing 0.
  const std::vector<Case> cases = {
      {WIDE("dword"), REG_DWORD, Bytes(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword) + 4)},
      {WIDE("qword"), REG_QWORD, Bytes(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword) + 8)},
      {WIDE("string"), REG_SZ, WideBytes(WIDE("Text"))},
      {WIDE("expand"), REG_EXPAND_SZ, WideBytes(WIDE("%SystemRoot%\\x"))},
      {WIDE("multi"), REG_MULTI_SZ, Bytes{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
      {WIDE("binary"), REG_BINARY, Bytes{0, 1, 2, 0xFF}},
      {WIDE("empty"), REG_BINARY, Bytes{}},
      {WIDE("odd type"), 0x4711, Bytes{9, 8, 7}},
      {WIDE(""), REG_SZ, WideBytes(WIDE("default"))},
  };
  // All values are written before the first is read back, so a value that overwrote or disturbed
  // another one would be noticed in the second loop.
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
  }
  for (const Case& c : cases) {
    DWORD type = 0;
    Bytes data;
    ASSERT_EQ(Query(key, c.name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // The default value is reached by the empty name and by a null name alike.
  DWORD type = 0;
  Bytes data;
  ASSERT_EQ(Query(key, nullptr, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(data, WideBytes(WIDE("default")));
  // Overwriting changes the type too.
  ASSERT_EQ(SetDword(key, WIDE("string"), 7), ERROR_SUCCESS);
  ASSERT_EQ(Query(key, WIDE("string"), &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // The ten bytes of "Text" must be gone entirely; a longer remainder of the old data would show
  // in the size.
  EXPECT_EQ(data.size(), 4u);
}

TEST_F(RegistryTest, QueriesReportSizesAndShortBuffers) {
  HKEY key = Create(WIDE("Sizes"));
  const Bytes payload{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(RegSetValueExW(key, WIDE("blob"), 0, REG_BINARY, payload.data(), 6), ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // Without a data buffer the call is a pure size query: it succeeds whatever `size` held and
  // fills in type and size.
  EXPECT_EQ(RegQueryValueExW(key, WIDE("blob"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(type, REG_BINARY);

  BYTE buffer[8] = {};
  // Four bytes of room for six bytes of data: the call fails, yet replaces the 4 by the 6 that are
  // needed, so a caller can allocate and try again.
  size = 4;
  EXPECT_EQ(RegQueryValueExW(key, WIDE("blob"), nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 6u);
  // With more room than needed, the size comes back as the number of bytes stored, 6, and not as
  // the 8 that were offered.
  size = 8;
  EXPECT_EQ(RegQueryValueExW(key, WIDE("blob"), nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(Bytes(buffer, buffer + 6), payload);

  // A 32-bit reader of a longer value fails rather than taking a part of it.
  DWORD number = 0;
  size = sizeof number;
  EXPECT_EQ(RegQueryValueExW(key, WIDE("blob"), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size), ERROR_MORE_DATA);
  EXPECT_EQ(RegQueryValueExW(key, WIDE("missing"), nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // A buffer without a size is refused, because the call could not know how much it may write.
  EXPECT_EQ(RegQueryValueExW(key, WIDE("blob"), nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, AccessMasksAreHonoured) {
  HKEY setup = Create(WIDE("Access\\Existing"));
  ASSERT_EQ(SetDword(setup, WIDE("v"), 1), ERROR_SUCCESS);
  // Rights belong to the handle and not to the key. The same two keys are therefore opened once
  // for reading and once for writing, next to `setup`, which may do everything and serves for the
  // check at the end.
  HKEY reader = Open(WIDE("Access"), KEY_READ);
  HKEY writer = Open(WIDE("Access"), KEY_WRITE);
  HKEY readerExisting = Open(WIDE("Access\\Existing"), KEY_READ);
  HKEY writerExisting = Open(WIDE("Access\\Existing"), KEY_WRITE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const DWORD value = 3;
  // One call and the status it must return. The calls are stored as functions and run only in the
  // loop below, in the order of the list.
  struct Case {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
    bool wineAgrees = true;  // Wine checks no access of the parent key for these
  };
  const std::vector<Case> cases = {
      {"read: set value", [&] { return SetDword(readerExisting, WIDE("v"), 2); }, ERROR_ACCESS_DENIED},
      {"read: delete value", [&] { return RegDeleteValueW(readerExisting, WIDE("v")); }, ERROR_ACCESS_DENIED},
      {"read: create subkey",
       [&] {
         // Refused calls hand out no handle, so there is nothing to close here, unlike in the case
         // that opens an existing key.
         HKEY k = nullptr;
         return RegCreateKeyExW(reader, WIDE("New"), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr);
       },
       ERROR_ACCESS_DENIED, false},
      {"read: delete tree", [&] { return RegDeleteTreeW(reader, nullptr); }, ERROR_ACCESS_DENIED, false},
      {"read: query", [&] { DWORD s = 4; DWORD d; return RegQueryValueExW(readerExisting, WIDE("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &s); }, ERROR_SUCCESS},
      {"read: notify", [&] { return RegNotifyChangeKeyValue(reader, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE); }, ERROR_SUCCESS},
      {"write: query", [&] { DWORD s = 4; DWORD d; return RegQueryValueExW(writerExisting, WIDE("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&d), &s); }, ERROR_ACCESS_DENIED},
      {"write: enumerate values",
       [&] {
         WCHAR n[8];
         DWORD l = 8;
         return RegEnumValueW(writerExisting, 0, n, &l, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"write: enumerate keys",
       [&] {
         WCHAR n[16];
         DWORD l = 16;
         return RegEnumKeyExW(writer, 0, n, &l, nullptr, nullptr, nullptr, nullptr);
       },
       ERROR_ACCESS_DENIED},
      {"write: notify", [&] { return RegNotifyChangeKeyValue(writer, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE); }, ERROR_ACCESS_DENIED},
      {"write: set value",
       [&] { return RegSetValueExW(writerExisting, WIDE("w"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4); },
       ERROR_SUCCESS},
      {"read: open existing through create",
       [&] {
         // Creating a key that exists only opens it, and so needs no right to create subkeys on
         // the parent. This call does succeed, which is why its handle is closed.
         HKEY k = nullptr;
         LONG s = RegCreateKeyExW(reader, WIDE("Existing"), 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr);
         if (s == ERROR_SUCCESS) RegCloseKey(k);
         return s;
       },
       ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    if (c.wineAgrees || !UnderWine()) {
      EXPECT_EQ(c.call(), c.expected) << c.what;
    }
  }
  // Nothing that was refused happened.
  DWORD type = 0;
  Bytes data;
  EXPECT_EQ(Query(setup, WIDE("v"), &type, &data), ERROR_SUCCESS);
  // The value is still the 1 from the setup, in little-endian order: neither the 2 written through
  // the read handle nor the deletion took effect. The permitted write went to another value, "w".
  EXPECT_EQ(data, (Bytes{1, 0, 0, 0}));
  HKEY missing = nullptr;
  // Under Wine the case that would create this key is left out above, so the key is missing there
  // as well.
  EXPECT_EQ(RegOpenKeyExW(root, WIDE("Access\\New"), 0, KEY_READ, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  CloseHandle(event);
}

TEST_F(RegistryTest, DeletingKeys) {
  Create(WIDE("Tree\\Child\\Grandchild"));
  Create(WIDE("Tree\\Other"));
  EXPECT_EQ(RegDeleteKeyW(root, WIDE("Tree\\Child")), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKeyW(root, WIDE("Tree\\Missing")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(root, WIDE("tree\\child\\GRANDCHILD")), ERROR_SUCCESS);
  // The same call failed three lines earlier. Once the grandchild is gone, Child has no subkeys
  // and may be deleted, even though the fixture still holds an open handle below it.
  EXPECT_EQ(RegDeleteKeyW(root, WIDE("Tree\\Child")), ERROR_SUCCESS);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(root, WIDE("Tree\\Child"), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);

  Create(WIDE("Tree\\Deep\\A\\B"));
  EXPECT_EQ(RegDeleteTreeW(root, WIDE("Tree\\Deep")), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKeyExW(root, WIDE("Tree\\Deep"), 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(root, WIDE("Tree\\Deep")), ERROR_FILE_NOT_FOUND);

  // A null subkey empties the key but keeps it.
  HKEY tree = Open(WIDE("Tree"), KEY_ALL_ACCESS);
  // Tree still has its subkey Other; with this value added, the call below has both kinds of
  // content to remove, and the two enumerations check one kind each.
  ASSERT_EQ(SetDword(tree, WIDE("v"), 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(tree, nullptr), ERROR_SUCCESS);
  WCHAR name[16];
  DWORD length = 16;
  EXPECT_EQ(RegEnumKeyExW(tree, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  length = 16;
  EXPECT_EQ(RegEnumValueW(tree, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(RegOpenKeyExW(root, WIDE("Tree"), 0, KEY_READ, &k), ERROR_SUCCESS);
  // `k` was opened directly and not through Open, so the fixture does not know of it.
  RegCloseKey(k);
  EXPECT_EQ(RegDeleteValueW(tree, WIDE("v")), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandleOfDeletedKeyReportsKeyDeleted) {
  HKEY key = Create(WIDE("Gone\\Sub"));
  HKEY parent = Create(WIDE("Gone"));
  // Both handles above stay open while their keys are deleted. Each call that follows must then
  // report the deletion, ahead of any other reason to fail.
  ASSERT_EQ(RegDeleteTreeW(root, WIDE("Gone")), ERROR_SUCCESS);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD size = 0;
  HKEY sub = nullptr;
  WCHAR name[16];
  DWORD length = 16;
  EXPECT_EQ(SetDword(key, WIDE("v"), 1), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueExW(key, WIDE("v"), nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  // Sub no longer exists either, but the handle passed in belongs to a deleted key, and that
  // outranks ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegOpenKeyExW(parent, WIDE("Sub"), 0, KEY_READ, &sub), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCreateKeyExW(parent, WIDE("New"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_KEY_DELETED);
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, event, TRUE), ERROR_KEY_DELETED);
  // Recreating the path makes a new key; the old handle stays deleted.
  Create(WIDE("Gone\\Sub"));
  // A handle is tied to the key it was opened on, not to the path. If it were looked up again by
  // name, this write would land in the new key.
  EXPECT_EQ(SetDword(key, WIDE("v"), 1), ERROR_KEY_DELETED);
  CloseHandle(event);
}

TEST_F(RegistryTest, ResetClearsTheTreeAndLeavesHandlesDeleted) {
  HKEY key = Create(WIDE("Before"));
  ASSERT_EQ(SetDword(key, WIDE("v"), 1), ERROR_SUCCESS);
#if !defined(_WIN32)  // the stand-in empties its whole tree, roots included
  ASSERT_EQ(SetDword(HKEY_CLASSES_ROOT, WIDE("root value"), 1), ERROR_SUCCESS);
#endif
  platform::registry::Reset();
  // After a reset, old handles count as handles of deleted keys and not as unknown ones. The
  // fixture relies on this: TearDown still has to close `key` and `root`.
  EXPECT_EQ(SetDword(key, WIDE("v"), 1), ERROR_KEY_DELETED);
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestRoot, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
#if !defined(_WIN32)
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(HKEY_CLASSES_ROOT, WIDE("root value"), nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
#endif
}

TEST_F(RegistryTest, EnumerationIsSortedAndStopsAtTheEnd) {
  // Created out of order and in mixed case. The expected order ignores case; a plain comparison of
  // character codes would put GAMMA before beta.
  for (const WCHAR* path : {WIDE("List\\beta"), WIDE("List\\Alpha"), WIDE("List\\GAMMA"), WIDE("List\\delta")}) Create(path);
  HKEY list = Open(WIDE("List"), KEY_READ);
  std::vector<WideString> names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[32];
    // Declared inside the loop because each call overwrites it with the length of the name it
    // returned.
    DWORD length = 32;
    const LONG status = RegEnumKeyExW(list, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    // The end of the list is an expected status and has to be tested before the assertion, which
    // would otherwise fail on it.
    if (status == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(status, ERROR_SUCCESS);
    names.emplace_back(name, length);
  }
  EXPECT_EQ(names, (std::vector<WideString>{WIDE("Alpha"), WIDE("beta"), WIDE("delta"), WIDE("GAMMA")}));

  // A name buffer without room for the terminator is too small.
  WCHAR small[5];
  // "Alpha" has five characters and needs six with its terminator, so five are one too few.
  DWORD length = 5;
  EXPECT_EQ(RegEnumKeyExW(list, 0, small, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  if (!UnderWine()) {
    EXPECT_EQ(length, 6u);  // Wine leaves the terminator out of the size
  }

  // Values come in the order they were created, with their data (Wine sorts them by name).
  if (UnderWine()) return;
  HKEY values = Create(WIDE("List\\Alpha"));
  ASSERT_EQ(SetDword(values, WIDE("second"), 2), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(values, WIDE("first"), 1), ERROR_SUCCESS);
  WCHAR name[16];
  DWORD nameLength = 16, type = 0, data = 0, dataSize = sizeof data;
  // Index 1 is the value created second, which is named "first"; sorting by name would return
  // "second" here.
  ASSERT_EQ(RegEnumValueW(values, 1, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &dataSize),
            ERROR_SUCCESS);
  EXPECT_EQ(WideString(name, nameLength), WIDE("first"));
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(data, 1u);
  nameLength = 16;
  // The name has room enough, so the failure comes from the data alone: two bytes offered, four
  // needed, and four reported back.
  dataSize = 2;
  EXPECT_EQ(RegEnumValueW(values, 0, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data), &dataSize),
            ERROR_MORE_DATA);
  EXPECT_EQ(dataSize, 4u);
}

TEST_F(RegistryTest, UnknownHandlesAndBadPathsAreRefused) {
  HKEY key = Create(WIDE("Closed"));
  // Create has registered the handle for closing. It is taken out again because the test closes it
  // itself, and a second close in TearDown could hit a handle that has since been given the same
  // value.
  opened.pop_back();
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetDword(key, WIDE("v"), 1), ERROR_INVALID_HANDLE);
  // Deliberately not null, so that the null check below proves that the failing call cleared the
  // result.
  HKEY result = reinterpret_cast<HKEY>(1);
#if !defined(_WIN32)  // the stand-in knows only two roots
  const HKEY currentUser = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
  EXPECT_EQ(RegOpenKeyExW(currentUser, WIDE("Software"), 0, KEY_READ, &result), ERROR_INVALID_HANDLE);
  EXPECT_EQ(result, nullptr);
#endif
  // Wine answers these with ERROR_FILE_NOT_FOUND, ERROR_BAD_PATHNAME and success.
  if (!UnderWine()) {
    EXPECT_EQ(RegOpenKeyExW(root, WIDE("a\\\\b"), 0, KEY_READ, &result), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(root, WIDE("\\a"), 0, KEY_READ, &result), ERROR_INVALID_PARAMETER);
    // One character above the 255 that a single key name may have.
    const WideString tooLong(256, WIDE('x'));
    EXPECT_EQ(RegCreateKeyExW(root, tooLong.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &result, nullptr),
              ERROR_INVALID_PARAMETER);
  }
  // The predefined roots are never really closed.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  HKEY again = nullptr;
  // Had closing the predefined root taken effect, this open through the same handle would fail.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTestRoot, 0, KEY_READ, &again), ERROR_SUCCESS);
  RegCloseKey(again);
}

// ---- Change notifications ---------------------------------------------------------------

struct NotifyCase {
  const char* what;
  BOOL subtree;
  DWORD filter;
  std::function<void(HKEY watched)> change;  // done after the registration
  bool fires;
  bool wineAgrees = true;  // Wine fires for neither an unchanged value nor a value's name
};

TEST_F(RegistryTest, NotificationsFollowFilterAndSubtree) {
  const DWORD both = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
  // These helpers return the action instead of doing it. The inner functions capture by copy
  // because they run in the loop, long after the helper's own parameters are gone.
  auto setValue = [](const WCHAR* name, DWORD v) { return [=](HKEY k) { SetDword(k, name, v); }; };
  // Moves an action from the watched key to its subkey Sub, so the same write can be tried at both
  // depths.
  auto inSub = [](std::function<void(HKEY)> f) {
    return [f](HKEY k) {
      HKEY sub = nullptr;
      RegOpenKeyExW(k, WIDE("Sub"), 0, KEY_ALL_ACCESS, &sub);
      f(sub);
      RegCloseKey(sub);
    };
  };
  // On a path that exists this only opens the key; the case "opening a subkey is no change"
  // depends on that.
  auto createSub = [](const WCHAR* path) {
    return [=](HKEY k) {
      HKEY sub = nullptr;
      RegCreateKeyExW(k, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
      RegCloseKey(sub);
    };
  };
  auto deleteSub = [](const WCHAR* path) { return [=](HKEY k) { RegDeleteKeyW(k, path); }; };
  const std::vector<NotifyCase> cases = {
      {"value added", FALSE, both, setValue(WIDE("new"), 1), true},
      {"value changed", FALSE, both, setValue(WIDE("existing"), 2), true},
      {"value rewritten with the same data", FALSE, both, setValue(WIDE("existing"), 1), true, false},
      {"value deleted", FALSE, both, [](HKEY k) { RegDeleteValueW(k, WIDE("existing")); }, true},
      {"subkey created", FALSE, both, createSub(WIDE("Fresh")), true},
      {"subkey deleted", FALSE, both, deleteSub(WIDE("Sub\\Leaf")), false},  // below: not direct
      {"direct subkey deleted", FALSE, both, deleteSub(WIDE("Other")), true},
      {"value in subkey", FALSE, both, inSub(setValue(WIDE("v"), 1)), false},
      {"value in subkey, subtree", TRUE, both, inSub(setValue(WIDE("v"), 1)), true},
      {"deeper subkey created", FALSE, both, createSub(WIDE("Sub\\Deeper")), false},
      {"deeper subkey created, subtree", TRUE, both, createSub(WIDE("Sub\\Deeper")), true},
      {"deeper subkey deleted, subtree", TRUE, both, deleteSub(WIDE("Sub\\Leaf")), true},
      {"names only: value changed", FALSE, REG_NOTIFY_CHANGE_NAME, setValue(WIDE("existing"), 2), false},
      {"names only: value added", FALSE, REG_NOTIFY_CHANGE_NAME, setValue(WIDE("new"), 2), true, false},
      {"names only: subkey created", FALSE, REG_NOTIFY_CHANGE_NAME, createSub(WIDE("Fresh")), true},
      {"last set only: value changed", FALSE, REG_NOTIFY_CHANGE_LAST_SET, setValue(WIDE("existing"), 2), true},
      {"last set only: subkey created", FALSE, REG_NOTIFY_CHANGE_LAST_SET, createSub(WIDE("Fresh")), false},
      {"opening a subkey is no change", FALSE, both, createSub(WIDE("Sub")), false},
      {"sibling key changed", TRUE, both,
       [this](HKEY) {
         HKEY s = nullptr;
         // `root` is read through `this` when the action runs, not when the table is built. It has
         // to be, since StartAfresh replaces the root handle for each case.
         RegCreateKeyExW(root, WIDE("Sibling"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr);
         SetDword(s, WIDE("v"), 1);
         RegCloseKey(s);
       },
       false},
  };
  for (const NotifyCase& c : cases) {
    if (!c.wineAgrees && UnderWine()) continue;
    // The cases add, change and delete the same few names, so each needs the registry in its
    // starting state.
    StartAfresh();
    HKEY setup = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, WIDE("Watched\\Sub\\Leaf"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &setup, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(setup);
    ASSERT_EQ(RegCreateKeyExW(root, WIDE("Watched\\Other"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &setup,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(setup);
    HKEY watched = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root, WIDE("Watched"), 0, KEY_ALL_ACCESS, &watched), ERROR_SUCCESS);
    // Written before the registration, so that the preparation itself cannot set the event.
    ASSERT_EQ(SetDword(watched, WIDE("existing"), 1), ERROR_SUCCESS);
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Of two cases with the same change, "deeper subkey created" alters the children of
    // Watched\Sub: with subtree FALSE the event stays unset and the wait gives WAIT_TIMEOUT, with
    // TRUE it gives WAIT_OBJECT_0.
    ASSERT_EQ(RegNotifyChangeKeyValue(watched, c.subtree, c.filter, event, TRUE), ERROR_SUCCESS) << c.what;
    c.change(watched);
    // The event is set before the changing call returns, so no waiting is needed.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.fires ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << c.what;
    // Must come after the wait: closing a watched key sets its event too, and would make each case
    // look as if it had fired.
    RegCloseKey(watched);
    CloseHandle(event);
  }
}

TEST_F(RegistryTest, NotificationFiresOncePerRegistration) {
  HKEY key = Create(WIDE("Once"));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  SetDword(key, WIDE("v"), 1);
  ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  // The event is of the manual-reset kind and would stay set; without this, the wait after the
  // second write would succeed on the old signal.
  ResetEvent(event);
  // The registration was used up by the first write, so this one goes unnoticed.
  SetDword(key, WIDE("v"), 2);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // Renewed, it fires again.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  SetDword(key, WIDE("v"), 3);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(RegistryTest, ClosingTheKeyEndsTheRegistrationAndWakesTheWaiter) {
  Create(WIDE("Closing"));
  HKEY watched = nullptr;
  // Opened without the fixture's helper, because the test itself closes this handle and it must
  // not be closed twice.
  ASSERT_EQ(RegOpenKeyExW(root, WIDE("Closing"), 0, KEY_READ, &watched), ERROR_SUCCESS);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  std::atomic<DWORD> woke{WAIT_FAILED};
  // The limit of ten seconds turns a missing wake-up into a failed comparison instead of a test
  // that hangs.
  std::thread waiter([&] { woke = WaitForSingleObject(event, 10000); });
  // Gives the waiter time to be inside its wait when the key is closed. The result does not depend
  // on it: a manual-reset event stays set for a thread that arrives late.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(RegCloseKey(watched), ERROR_SUCCESS);
  waiter.join();
  EXPECT_EQ(woke.load(), WAIT_OBJECT_0);
  // The registration is gone: a later change leaves the event alone.
  ResetEvent(event);
  // The write needs a handle of its own, as the watching one is closed. It also shows that the
  // registration ended with that handle and not with the key.
  HKEY writer = Create(WIDE("Closing"));
  SetDword(writer, WIDE("v"), 1);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST_F(RegistryTest, DeletingTheWatchedKeyFiresAndEndsTheWatch) {
  HKEY watched = Create(WIDE("Doomed"));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The filter asks for value changes only, yet the deletion of the watched key itself must set
  // the event.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteKeyW(root, WIDE("Doomed")), ERROR_SUCCESS);
  if (!UnderWine()) {
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // Wine does not fire
  }
  EXPECT_EQ(RegNotifyChangeKeyValue(watched, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE), ERROR_KEY_DELETED);
  CloseHandle(event);
}

TEST_F(RegistryTest, NotificationArgumentsAreChecked) {
  HKEY key = Create(WIDE("Args"));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A valid handle of the wrong kind, to tell the check for an event from a mere check for a valid
  // handle.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // Wine takes any filter, and refuses a missing event with ERROR_INVALID_HANDLE.
  if (!UnderWine()) {
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0, event, TRUE), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, 0x40, event, TRUE), ERROR_INVALID_PARAMETER);
    // An asynchronous registration without an event would have nothing to signal.
    EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, nullptr, TRUE), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, mutex, TRUE), ERROR_INVALID_HANDLE);
  // The thread-agnostic flag is accepted alongside a filter and is not taken for an invalid filter
  // bit.
  EXPECT_EQ(RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_THREAD_AGNOSTIC, event, TRUE),
            ERROR_SUCCESS);
  CloseHandle(event);
  CloseHandle(mutex);
}

TEST_F(RegistryTest, SynchronousNotificationBlocksUntilTheChange) {
  HKEY key = Create(WIDE("Sync"));
  std::atomic<bool> returned{false};
  std::atomic<LONG> status{-1};
  std::thread watcher([&] {
    // With the last argument FALSE the call itself waits and needs no event. It blocks its thread,
    // so it runs on one of its own.
    status = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, nullptr, FALSE);
    returned = true;
  });
  // The pause lets the watcher reach its blocking call before the write; a change made ahead of
  // the registration would not end the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned.load());
  SetDword(key, WIDE("v"), 1);
  watcher.join();
  EXPECT_EQ(status.load(), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ConcurrentWritersAndAWatcherStayConsistent) {
  HKEY watched = Create(WIDE("Busy"));
  // Auto-reset, unlike the other events here: each successful wait clears it, so the watcher can
  // register again without a ResetEvent that might swallow a new signal.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> wakes{0};
  std::promise<void> armed;  // the first notification is registered: the writes that follow fire it
  std::thread watcher([&] {
    // A promise may be fulfilled only once; a second set_value would throw.
    bool first = true;
    while (!stop.load()) {
      const LONG registered =
          RegNotifyChangeKeyValue(watched, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
      // Done before the status is looked at, so that the main thread does not wait forever when
      // the registration fails.
      if (first) armed.set_value();
      first = false;
      if (registered != ERROR_SUCCESS) break;
      // The short limit brings the loop back to its check of `stop` even when no change arrives.
      if (WaitForSingleObject(event, 200) == WAIT_OBJECT_0) wakes.fetch_add(1);
    }
  });
  armed.get_future().wait();
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    // `t` is captured by value, since the loop variable changes while the threads run. Each thread
    // writes to a key of its own, W0 to W2, which makes the final counts predictable.
    writers.emplace_back([this, t] {
      const WideString path = WIDE("Busy\\W") + WideString(1, static_cast<WCHAR>(WIDE('0') + t));
      for (DWORD i = 0; i < 200; ++i) {
        HKEY k = nullptr;
        if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
            ERROR_SUCCESS) {
          continue;
        }
        SetDword(k, WIDE("count"), i);
        RegCloseKey(k);
      }
    });
  }
  for (auto& w : writers) w.join();
  // Set before the event, so that the watcher finds it when the signal wakes it and need not wait
  // out its 200 milliseconds.
  stop = true;
  SetEvent(event);
  watcher.join();
  // No exact number can be expected: a registration fires once, so several of the 600 writes may
  // fall into one wake-up.
  EXPECT_GT(wakes.load(), 0);
  for (int t = 0; t < 3; ++t) {
    const WideString path = WIDE("Busy\\W") + WideString(1, static_cast<WCHAR>(WIDE('0') + t));
    HKEY k = Open(path.c_str(), KEY_READ);
    DWORD value = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(k, WIDE("count"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    // The last write of each thread has i = 199; anything less would mean a lost or reordered
    // write.
    EXPECT_EQ(value, 199u);
  }
  CloseHandle(event);
}

#if !defined(_WIN32)  // the real-time watch is the stand-in's
TEST_F(RegistryTest, RegistryCallsAreForbiddenOnTheRealtimePath) {
  // Clears what earlier tests may have left, so that the count below is that of the single call
  // under watch.
  platform::testing::ResetRealtimeViolations();
  platform::testing::BeginRealtimeWatch();
  DWORD size = 0;
  // The value does not exist and the status does not matter; making the call at all is the
  // violation.
  RegQueryValueExW(root, WIDE("x"), nullptr, nullptr, nullptr, &size);
  platform::testing::EndRealtimeWatch();
  EXPECT_EQ(platform::testing::RealtimeViolations(), 1);
  EXPECT_STREQ(platform::testing::LastRealtimeViolation(), "RegQueryValueExW");
  // The violation was provoked, so it must not remain for tests that run later.
  platform::testing::ResetRealtimeViolations();
}
#endif

}  // namespace

/*
 * Exercises the platform's COM layer through its public calls: GUID text, string conversion and
 * comparison, task memory and property values, the realtime watch, class activation and type
 * library registration. The fixture resets the registry before a test runs, so a test first writes
 * the keys it depends on and then activates a class or reads keys back. Activation tests share one
 * loadable test module that stays loaded once used, and its serial counter therefore runs on from
 * test to test. For that reason serial numbers are compared with one another and not with fixed
 * values.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com_test_support.h"
#include "platform/audio_engine.h"
#include "platform/com.h"
#include "platform/mmdevice.h"
#include "platform/testing.h"
#include "test_module.h"

namespace {

using com_test::KeyExists;
using com_test::Narrow;
using com_test::ReadString;
using com_test::Ref;
using com_test::WriteString;

// There is no TearDown: a test that changes more than the registry and the standard effect, such
// as a built-in class registration, has to undo it itself.
class Com : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    platform::testing::ResetStandardEffect();
  }
};

// The path is relative to HKEY_CLASSES_ROOT. GuidToString supplies the braces and upper-case
// digits, so the key reads like CLSID\{BCDE0395-E52F-467C-8E3D-C4579291692E}\InprocServer32.
WideString ClsidKey(const CLSID& clsid) {
  return WIDE("CLSID\\") + platform::Utf8ToUtf16(platform::GuidToString(clsid)) + WIDE("\\InprocServer32");
}

// The null value name selects the key's default value, which is where activation looks for the
// module path. ASSERT_TRUE returns from this helper only, so a failed write is reported but the
// calling test carries on.
void RegisterServer(const CLSID& clsid, const std::string& path) {
  ASSERT_TRUE(WriteString(HKEY_CLASSES_ROOT, ClsidKey(clsid), nullptr, platform::Utf8ToUtf16(path)));
}

WideString FromGuid2(const GUID& guid) {
  // A GUID takes 32 digits, 4 dashes and 2 braces, 38 characters in all, plus the terminator. The
  // returned length counts that terminator, hence 39 and not 38.
  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(guid, buffer, 39), 39);
  return buffer;
}

// ---- GUID text ----------------------------------------------------------------------------------

struct GuidCase {
  const GUID* guid;
  const WCHAR* text;
};

// The expected texts are written out by hand, so a mistyped digit in a declared constant shows up
// here. Each constant is checked in both directions, to text and back.
TEST_F(Com, GuidsSpellAndParseAsDeclared) {
  const GuidCase cases[] = {
      {&GUID_NULL, WIDE("{00000000-0000-0000-0000-000000000000}")},
      {&IID_IUnknown, WIDE("{00000000-0000-0000-C000-000000000046}")},
      {&IID_IClassFactory, WIDE("{00000001-0000-0000-C000-000000000046}")},
      {&IID_IPropertyStore, WIDE("{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}")},
      {&KSDATAFORMAT_SUBTYPE_PCM, WIDE("{00000001-0000-0010-8000-00AA00389B71}")},
      {&KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, WIDE("{00000003-0000-0010-8000-00AA00389B71}")},
      {&IID_IAudioProcessingObject, WIDE("{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}")},
      {&IID_IAudioProcessingObjectRT, WIDE("{9E1D6A6D-DDBC-4E95-A4C7-AD64BA37846C}")},
      {&IID_IAudioProcessingObjectConfiguration, WIDE("{0E5ED805-ABA6-49C3-8F9A-2B8C889C4FA8}")},
      {&IID_IAudioSystemEffects, WIDE("{5FA00F27-ADD6-499A-8A9D-6B98521FA75B}")},
      {&IID_IAudioMediaType, WIDE("{4E997F73-B71F-4798-873B-ED7DFCF15B4D}")},
      {&CLSID_MMDeviceEnumerator, WIDE("{BCDE0395-E52F-467C-8E3D-C4579291692E}")},
      {&IID_IMMDeviceEnumerator, WIDE("{A95664D2-9614-4F35-A746-DE8DB63617E6}")},
      {&IID_IMMDevice, WIDE("{D666063F-1587-4E43-81F1-B948E807363F}")},
      {&IID_IMMDeviceCollection, WIDE("{0BD7A1BE-7A1A-44DB-8397-CC5392387B5E}")},
      {&IID_IMMNotificationClient, WIDE("{7991EEC9-7E89-4D85-8390-6C703CEC60C0}")},
      {&PKEY_AudioEndpoint_GUID.fmtid, WIDE("{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E}")},
      {&CLSID_StandardEnhancementsEffect, WIDE("{637C490D-EEE3-4C0A-973F-371958802DA2}")},
  };
  for (const GuidCase& c : cases) {
    const WideString expected = c.text;
    // Every failure in this round then names the GUID it belongs to, including the ASSERT that
    // ends the test early.
    SCOPED_TRACE(Narrow(expected));
    EXPECT_EQ(FromGuid2(*c.guid), expected);
    EXPECT_EQ(platform::GuidToString(*c.guid), Narrow(expected));
    GUID parsed;
    ASSERT_EQ(CLSIDFromString(c.text, &parsed), S_OK);
    EXPECT_TRUE(parsed == *c.guid);
    // Parsing has to accept lower case as well. Only A to F can occur as letters in a GUID, and
    // adding 32 moves them to lower case: 'A' is 65 and 'a' is 97.
    WideString lower = expected;
    for (WCHAR& ch : lower) {
      if (ch >= WIDE('A') && ch <= WIDE('F')) ch = static_cast<WCHAR>(ch + 32);
    }
    ASSERT_EQ(CLSIDFromString(lower.c_str(), &parsed), S_OK);
    EXPECT_TRUE(parsed == *c.guid);
  }
  // A property key is a GUID plus a number, and the table above covers only the GUID half.
  EXPECT_EQ(PKEY_AudioEndpoint_GUID.pid, 4u);
}

TEST_F(Com, StringFromGuid2NeedsRoomForTheTerminator) {
  // The digits count upwards, so swapped bytes or a misplaced group would be visible in the text.
  // The first two bytes of the array form the fourth group, 0123, and the other six form the last
  // one.
  const GUID guid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // 38 is the telling size: all the characters would fit, but not the terminator.
  for (int size : {0, 1, 38}) {
    // The '#' filler makes any write visible, so a refused call can be shown to leave the buffer
    // alone.
    std::vector<OLECHAR> buffer(40, WIDE('#'));
    EXPECT_EQ(StringFromGUID2(guid, buffer.data(), size), 0) << size;
    EXPECT_EQ(buffer[0], WIDE('#')) << "nothing written with size " << size;
  }
  std::vector<OLECHAR> buffer(41, WIDE('#'));
  // The result is the number of units written, 39, and not the size passed in. The text fills
  // indexes 0 to 37 and the terminator sits at 38, so index 39 must still hold the filler.
  EXPECT_EQ(StringFromGUID2(guid, buffer.data(), 40), 39);
  EXPECT_EQ(WideString(buffer.data()), WIDE("{01234567-89AB-CDEF-0123-456789ABCDEF}"));
  EXPECT_EQ(buffer[39], WIDE('#'));  // nothing past the terminator
  // A null buffer is reported as 0 like one that is too small, even though the stated size would
  // do.
  EXPECT_EQ(StringFromGUID2(guid, nullptr, 39), 0);
}

TEST_F(Com, MalformedGuidTextIsRefused) {
  const WCHAR* cases[] = {
      WIDE(""),
      WIDE("01234567-89AB-CDEF-0123-456789ABCDEF"),     // no braces
      WIDE("{01234567-89AB-CDEF-0123-456789ABCDEF"),    // no closing brace
      WIDE("{01234567-89AB-CDEF-0123-456789ABCDE}"),    // one digit short
      WIDE("{01234567-89AB-CDEF-0123-456789ABCDEF0}"),  // one digit too many
      WIDE("{0123456-789AB-CDEF-0123-456789ABCDEF}"),   // dash misplaced
      WIDE("{01234567-89AB-CDEF-0123-456789ABCDEG}"),   // not hexadecimal
      WIDE("{01234567+89AB-CDEF-0123-456789ABCDEF}"),   // not a dash
      WIDE("{01234567-89AB-CDEF-0123-456789ABCDEF} "),  // trailing text
  };
  // Apart from the empty string, each text departs from a valid GUID in one respect, so a parser
  // that skips a single check fails on a single row.
  for (const WCHAR* text : cases) {
    // Starting from a GUID that is not null proves that a failed parse clears the output; a
    // variable that was null already would hide a missing write.
    GUID parsed = IID_IUnknown;
    EXPECT_EQ(CLSIDFromString(text, &parsed), E_INVALIDARG) << Narrow(text);
    EXPECT_TRUE(parsed == GUID_NULL) << Narrow(text);
  }
  GUID parsed = IID_IUnknown;
  // Missing text counts as malformed text, while a missing output is a pointer error.
  EXPECT_EQ(CLSIDFromString(nullptr, &parsed), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(WIDE("{00000000-0000-0000-C000-000000000046}"), nullptr), E_POINTER);
}

TEST_F(Com, StrCmpIWFoldsAsciiLettersOnly) {
  struct Case {
    const WCHAR* a;
    const WCHAR* b;
    // Only the sign of the comparison is part of the contract: -1, 0 or 1 for less, equal or
    // greater.
    int sign;
  };
  // The '[' row fixes the direction of folding. '[' is 0x5B and 'a' is 0x61, so '[' sorts first;
  // folding to upper case would turn 'a' into 0x41 and reverse the result. The row with U+00C4 and
  // U+00E4 would give 0 if letters beyond ASCII were folded.
  const Case cases[] = {
      {WIDE("Default"), WIDE("dEFAULT"), 0}, {WIDE(""), WIDE(""), 0},    {WIDE("abc"), WIDE("abd"), -1},
      {WIDE("ABD"), WIDE("abc"), 1},         {WIDE("ab"), WIDE("abc"), -1}, {WIDE("abc"), WIDE("AB"), 1},
      {WIDE("["), WIDE("a"), -1},  // '[' lies between 'Z' and 'a'
      {WIDE("\u00C4"), WIDE("\u00E4"), -1},  // not folded: compared as they are
      {WIDE("{1DA5}"), WIDE("{1da5}"), 0},
  };
  // Reduces any result to its sign: for -32 it computes 0 - 1 = -1, for 5 it computes 1 - 0 = 1.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(StrCmpIW(c.a, c.b)), c.sign) << Narrow(c.a) << " vs " << Narrow(c.b);
    // Swapping the arguments has to flip the sign, otherwise the function could not serve as an
    // ordering.
    EXPECT_EQ(sign(StrCmpIW(c.b, c.a)), -c.sign) << Narrow(c.b) << " vs " << Narrow(c.a);
  }
}

TEST_F(Com, Utf8AndUtf16ConvertBothWays) {
  struct Case {
    std::string utf8;
    WideString utf16;
  };
  // Two rows worked through: E2 82 AC carries the bits 2, 2 and 0x2C, which join to 0x20AC.
  // U+1F3B5 less 0x10000 is 0xF3B5, whose upper ten bits give the unit D83C and whose lower ten
  // bits give DFB5.
  const Case cases[] = {
      {"", WIDE("")},
      {"C:\\path\\TARVOKQXAPO.dll", WIDE("C:\\path\\TARVOKQXAPO.dll")},
      {"\xC3\xA9t\xC3\xA9", WIDE("\u00E9t\u00E9")},                      // two-byte sequences
      {"\xE2\x82\xAC", WIDE("\u20AC")},                                   // three bytes
      {"\xF0\x9F\x8E\xB5", WIDE("\U0001F3B5")},                           // four bytes: a surrogate pair
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  // Malformed input becomes U+FFFD rather than being dropped or misread.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF" "b"), WIDE("a\uFFFDb"));
  // E2 announces three bytes but only two are there. The incomplete sequence becomes one
  // replacement character, not one for each byte.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xE2\x82"), WIDE("a\uFFFD"));         // cut short
  // Decoded without a length check, C0 AF would yield 0x2F, a slash spelled in two bytes. It is
  // refused, and the pair gives a single replacement character.
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), WIDE("\uFFFD"));            // overlong
  // A high surrogate with no low one after it is replaced by U+FFFD, which is EF BF BD in UTF-8.
  // The x that follows must survive and not be swallowed as the missing half.
  EXPECT_EQ(platform::Utf16ToUtf8(WideString(1, WCHAR{0xD800}) + WIDE("x")), "\xEF\xBF\xBDx");
}

// ---- Task memory and property values ------------------------------------------------------------

TEST_F(Com, PropVariantClearFreesWhatTheVariantOwns) {
  // The first of three variants that differ in ownership: a string, a counted byte array and a
  // plain number. Clearing has to end in VT_EMPTY for all three.
  PROPVARIANT text;
  PropVariantInit(&text);
  text.vt = VT_LPWSTR;
  // The string must come from the task allocator, because PropVariantClear gives it back with
  // CoTaskMemFree.
  text.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(8 * sizeof(WCHAR)));
  ASSERT_NE(text.pwszVal, nullptr);
  text.pwszVal[0] = 0;
  EXPECT_EQ(PropVariantClear(&text), S_OK);
  EXPECT_EQ(text.vt, VT_EMPTY);
  EXPECT_EQ(text.pwszVal, nullptr);

  PROPVARIANT bytes;
  PropVariantInit(&bytes);
  // With the vector flag the payload is a count and a pointer in caub, so clearing has to release
  // the array instead of treating the value as a single byte.
  bytes.vt = VT_VECTOR | VT_UI1;
  bytes.caub.cElems = 100;
  bytes.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(100));
  EXPECT_EQ(PropVariantClear(&bytes), S_OK);
  EXPECT_EQ(bytes.vt, VT_EMPTY);
  EXPECT_EQ(bytes.caub.pElems, nullptr);

  PROPVARIANT number;
  PropVariantInit(&number);
  number.vt = VT_UI4;
  number.ulVal = 7;
  EXPECT_EQ(PropVariantClear(&number), S_OK);
  EXPECT_EQ(number.vt, VT_EMPTY);
  // Nothing is freed for a number, yet its payload is zeroed too, so no stale value stays behind
  // the empty type.
  EXPECT_EQ(number.ulVal, 0u);

  // An unknown type is left as it is: its ownership cannot be known.
  PROPVARIANT unknown;
  PropVariantInit(&unknown);
  unknown.vt = 0x7FF;
  EXPECT_EQ(PropVariantClear(&unknown), E_INVALIDARG);
  EXPECT_EQ(unknown.vt, 0x7FF);
  EXPECT_EQ(PropVariantClear(nullptr), E_POINTER);

  // A request for zero bytes still returns a real block that has to be freed. Freeing null does
  // nothing.
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);
}

// Counts are copied into locals while the watch is on and asserted only after it has ended, so no
// work of the test framework falls into the watched span.
TEST_F(Com, RealtimeWatchCountsTaskMemoryAndActivation) {
  namespace pt = platform::testing;
  // Clears what earlier tests may have left, since the expectations below are absolute counts.
  pt::ResetRealtimeViolations();
  pt::BeginRealtimeWatch();
  void* block = CoTaskMemAlloc(16);
  const long afterAlloc = pt::RealtimeViolations();
  CoTaskMemFree(block);
  const long afterFree = pt::RealtimeViolations();
  IUnknown* object = nullptr;
  // The result is ignored on purpose: the test is about activation being counted, and the object
  // is released below if there is one.
  CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object));
  pt::EndRealtimeWatch();
  const long afterCreate = pt::RealtimeViolations();
  const std::string last = pt::LastRealtimeViolation();
  if (object != nullptr) object->Release();
  // Resets only after the counts and the last message have been copied, and leaves nothing behind
  // for later tests.
  pt::ResetRealtimeViolations();
  EXPECT_EQ(afterAlloc, 1);
  EXPECT_EQ(afterFree, 2);
  // A lower bound, because one activation may count more than once, for instance through
  // allocations of its own.
  EXPECT_GE(afterCreate, 3);
  EXPECT_FALSE(last.empty());
}

// ---- Activation ---------------------------------------------------------------------------------

TEST_F(Com, RegisteredServerIsLoadedAndStaysLoaded) {
  RegisterServer(test_module::kServedClass, TEST_MODULE_PATH);
  Ref<test_module::IIdentity> first;
  ASSERT_EQ(CoCreateInstance(test_module::kServedClass, nullptr, CLSCTX_INPROC_SERVER, test_module::kIdentityIid,
                             first.outVoid()),
            S_OK);
  ASSERT_NE(first.get(), nullptr);
  // Other tests may already have made objects in this process, so the first serial is a starting
  // point and not a known number.
  const LONG firstSerial = first->SerialNumber();
  const void* marker = first->ModuleMarker();
  // The object has to go before the second activation. While it lived, it would itself be a reason
  // to keep the module loaded, and the test would show nothing.
  first.Reset();

  // With no object left, the module still answers with its state intact: it was not unloaded.
  Ref<test_module::IIdentity> second;
  ASSERT_EQ(CoCreateInstance(test_module::kServedClass, nullptr, CLSCTX_ALL, test_module::kIdentityIid,
                             second.outVoid()),
            S_OK);
  // If the first serial was 5, this one is 6 and the one made through the factory below is 7. A
  // freshly loaded module would have started counting again.
  EXPECT_EQ(second->SerialNumber(), firstSerial + 1);
  EXPECT_EQ(second->ModuleMarker(), marker);

  // Through the class object as well.
  Ref<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(test_module::kServedClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             factory.outVoid()),
            S_OK);
  Ref<test_module::IIdentity> third;
  // An object made by the factory directly draws on the same counter as one made by
  // CoCreateInstance, so both routes lead to the same module.
  ASSERT_EQ(factory->CreateInstance(nullptr, test_module::kIdentityIid, third.outVoid()), S_OK);
  EXPECT_EQ(third->SerialNumber(), firstSerial + 2);
}

TEST_F(Com, ActivationFailuresAreReported) {
  // The three class ids differ only in their first field, which is enough to give each its own
  // registry key.
  const CLSID missingFile = {0x5C1B7A50, 0x2E0D, 0x4F7B, {0x9A, 0x61, 0x3D, 0x55, 0x0E, 0x8C, 0x21, 0x07}};
  const CLSID notAServer = {0x5C1B7A51, 0x2E0D, 0x4F7B, {0x9A, 0x61, 0x3D, 0x55, 0x0E, 0x8C, 0x21, 0x07}};
  const CLSID unregistered = {0x5C1B7A52, 0x2E0D, 0x4F7B, {0x9A, 0x61, 0x3D, 0x55, 0x0E, 0x8C, 0x21, 0x07}};
  // The registration itself is valid and only the file is absent, so the failure comes from
  // loading and not from the registry lookup.
  RegisterServer(missingFile, std::string(TEST_MODULE_PATH) + ".missing");
  RegisterServer(notAServer, PLATFORM_LIBRARY_PATH);  // a library without DllGetClassObject
  RegisterServer(test_module::kUnservedClass, TEST_MODULE_PATH);
  // A key without the InprocServer32 default value names no server.
  ASSERT_TRUE(com_test::WriteString(HKEY_CLASSES_ROOT, ClsidKey(unregistered), WIDE("ThreadingModel"), WIDE("Both")));

  struct Case {
    const char* what;
    CLSID clsid;
    IUnknown* outer;
    DWORD context;
    HRESULT expected;
  };
  Ref<IUnknown> outerObject;  // any object will do: the module refuses before using it
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IUnknown, outerObject.outVoid()),
            S_OK);
  // Borrowed from outerObject, which has to stay alive until the loop is done.
  IUnknown* someOuter = outerObject.get();
  // The rows fail at successive stages: no registry entry, no file, no entry point, no class
  // object, no creation. Each has its own error code, so a caller can tell a bad registration from
  // a module that refuses.
  const Case cases[] = {
      {"unregistered class", unregistered, nullptr, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
      {"never mentioned class", {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, nullptr, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
      {"module file missing", missingFile, nullptr, CLSCTX_ALL, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"module without DllGetClassObject", notAServer, nullptr, CLSCTX_ALL, CO_E_ERRORINDLL},
      {"class the module does not serve", test_module::kUnservedClass, nullptr, CLSCTX_ALL, CLASS_E_CLASSNOTAVAILABLE},
      {"out-of-process context only", test_module::kServedClass, nullptr, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
      {"aggregation refused by the module", test_module::kServedClass, someOuter, CLSCTX_ALL, CLASS_E_NOAGGREGATION},
  };
  // The served class is registered before the loop, so the row with the out-of-process context
  // fails because of its context alone, and the aggregation row gets as far as the module.
  RegisterServer(test_module::kServedClass, TEST_MODULE_PATH);
  for (const Case& c : cases) {
    // The value 1 is a marker that is never dereferenced. It shows that a failed activation sets
    // the output to null.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, c.outer, c.context, test_module::kIdentityIid, &object), c.expected)
        << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
  }
  // The class is registered and would activate, so the missing output pointer is the only thing
  // left to object to.
  EXPECT_EQ(CoCreateInstance(test_module::kServedClass, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
  void* factory = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoGetClassObject(unregistered, CLSCTX_ALL, nullptr, IID_IClassFactory, &factory), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(factory, nullptr);
}

TEST_F(Com, BuiltInClassesComeBeforeTheRegistry) {
  RegisterServer(test_module::kServedClass, TEST_MODULE_PATH);
  // Static, so that the lambdas below can count their calls without capturing anything.
  static int builtInCalls = 0;
  // A static keeps its value when the test is repeated in the same process, so it is set back by
  // hand.
  builtInCalls = 0;
  platform::RegisterBuiltInClass(test_module::kServedClass, [](IUnknown*, REFIID, void** object) -> HRESULT {
    ++builtInCalls;
    *object = nullptr;
    // The registered module would have succeeded here. Seeing this error instead shows that the
    // built-in class was asked first and that its failure is final.
    return E_NOTIMPL;
  });
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(test_module::kServedClass, nullptr, CLSCTX_ALL, test_module::kIdentityIid, &object),
            E_NOTIMPL);
  EXPECT_EQ(builtInCalls, 1);

  // Withdrawn, the class is served by the registered module again.
  platform::RegisterBuiltInClass(test_module::kServedClass, nullptr);
  Ref<test_module::IIdentity> identity;
  EXPECT_EQ(CoCreateInstance(test_module::kServedClass, nullptr, CLSCTX_ALL, test_module::kIdentityIid,
                             identity.outVoid()),
            S_OK);
  EXPECT_NE(identity.get(), nullptr);
  // The count has not moved, so registering a null function really removed the built-in class.
  EXPECT_EQ(builtInCalls, 1);

  // A built-in class that says it is not registered leaves the class to the registry.
  platform::RegisterBuiltInClass(test_module::kServedClass, [](IUnknown*, REFIID, void** object) -> HRESULT {
    ++builtInCalls;
    *object = nullptr;
    // Unlike E_NOTIMPL above, this code lets the lookup go on to the registry.
    return REGDB_E_CLASSNOTREG;
  });
  Ref<test_module::IIdentity> fallback;
  EXPECT_EQ(CoCreateInstance(test_module::kServedClass, nullptr, CLSCTX_ALL, test_module::kIdentityIid,
                             fallback.outVoid()),
            S_OK);
  EXPECT_NE(fallback.get(), nullptr);
  // The built-in class was asked once more before the module took over, which keeps the order even
  // when the registry ends up serving.
  EXPECT_EQ(builtInCalls, 2);
  // Withdrawn again so that later tests using this class id do not meet the lambda.
  platform::RegisterBuiltInClass(test_module::kServedClass, nullptr);

  // The system components need no registry entry; their class object works too.
  Ref<IClassFactory> enumeratorFactory;
  ASSERT_EQ(CoGetClassObject(CLSID_MMDeviceEnumerator, CLSCTX_ALL, nullptr, IID_IClassFactory,
                             enumeratorFactory.outVoid()),
            S_OK);
  Ref<IMMDeviceEnumerator> enumerator;
  EXPECT_EQ(enumeratorFactory->CreateInstance(nullptr, IID_IMMDeviceEnumerator, enumerator.outVoid()), S_OK);
  EXPECT_NE(enumerator.get(), nullptr);
}

TEST_F(Com, ConcurrentActivationLoadsOneModule) {
  RegisterServer(test_module::kServedClass, TEST_MODULE_PATH);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20;
  // Both vectors get their full size before a thread starts, and a thread touches only the slot
  // with its own index. No lock is needed as long as nothing resizes them.
  std::vector<std::vector<LONG>> serials(kThreads);
  std::vector<const void*> markers(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &serials, &markers] {
      for (int i = 0; i < kPerThread; ++i) {
        test_module::IIdentity* identity = nullptr;
        if (CoCreateInstance(test_module::kServedClass, nullptr, CLSCTX_ALL, test_module::kIdentityIid,
                             reinterpret_cast<void**>(&identity)) != S_OK) {
          // A failed activation ends the thread without an assertion. It still shows, because the
          // thread's list then holds fewer than 20 serials when it is checked after the join.
          return;
        }
        serials[t].push_back(identity->SerialNumber());
        markers[t] = identity->ModuleMarker();
        identity->Release();
      }
    });
  }
  // The lists may be read only after the join, which also makes the threads' writes visible here.
  for (std::thread& thread : threads) thread.join();
  // A set drops duplicates, so 8 threads with 20 objects each leave 160 entries only if every
  // serial was different.
  std::set<LONG> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(serials[t].size(), static_cast<std::size_t>(kPerThread)) << t;
    EXPECT_EQ(markers[t], markers[0]) << t;
    distinct.insert(serials[t].begin(), serials[t].end());
  }
  // One module made every object: no serial number was handed out twice.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// ---- Type libraries -----------------------------------------------------------------------------

using TypeLibraryInterfaceList = std::vector<platform::TypeLibraryInterface>;

// Adds a library description with two interfaces to the COM fixture, including its registry reset.
class TypeLibrary : public Com {
 protected:
  static constexpr GUID kLibid = {0x2E95F9A0, 0xCEDB, 0x49D3, {0x8F, 0xAF, 0x05, 0xAE, 0x6E, 0x66, 0x7D, 0xEE}};
  // The description refers to this list by pointer and count, so the list is a member and lives as
  // long as the test.
  const TypeLibraryInterfaceList interfaces = {
      {IID_IAudioProcessingObject, WIDE("IAudioProcessingObject")},
      {IID_IMMNotificationClient, WIDE("IMMNotificationClient")},
  };

  // The version parameters let one test register the same library twice. The result points into
  // interfaces and must not outlive the fixture.
  platform::TypeLibraryDescription Library(WORD major = 1, WORD minor = 0) const {
    platform::TypeLibraryDescription library;
    library.libid = kLibid;
    library.majorVersion = major;
    library.minorVersion = minor;
    library.name = WIDE("TARVOKQXAPODlllib");
    library.path = WIDE("/opt/effect/TARVOKQXAPO.so");
    library.helpDirectory = WIDE("/opt/effect");
    library.interfaces = interfaces.data();
    library.interfaceCount = interfaces.size();
    return library;
  }

  static WideString InterfaceKey(const IID& iid) {
    return WIDE("Interface\\") + platform::Utf8ToUtf16(platform::GuidToString(iid));
  }

  // Written out instead of being built from kLibid, so that the tests do not lean on the
  // formatting they check. The two have to be changed together.
  const WideString libraryKey = WIDE("TypeLib\\{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}");
};
TEST_F(TypeLibrary, RegistrationWritesTheLibraryAndItsInterfaces) {
  ASSERT_EQ(platform::RegisterTypeLibrary(Library()), S_OK);
  const WideString version = libraryKey + WIDE("\\1.0");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version, nullptr), WIDE("TARVOKQXAPODlllib"));
  // Below the version comes the language, 0 for neutral, and then the platform, whose default
  // value is the library's path.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + WIDE("\\0\\win64"), nullptr), WIDE("/opt/effect/TARVOKQXAPO.so"));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + WIDE("\\FLAGS"), nullptr), WIDE("0"));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + WIDE("\\HELPDIR"), nullptr), WIDE("/opt/effect"));
  for (const platform::TypeLibraryInterface& entry : interfaces) {
    const WideString key = InterfaceKey(entry.iid);
    SCOPED_TRACE(Narrow(key));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, nullptr), entry.name);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + WIDE("\\ProxyStubClsid32"), nullptr),
              WIDE("{00020424-0000-0000-C000-000000000046}"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + WIDE("\\TypeLib"), nullptr),
              WIDE("{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}"));
    // An interface entry names the library and also the version that describes it.
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + WIDE("\\TypeLib"), WIDE("Version")), WIDE("1.0"));
  }
  // Registering again rewrites the same entries.
  EXPECT_EQ(platform::RegisterTypeLibrary(Library()), S_OK);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version, nullptr), WIDE("TARVOKQXAPODlllib"));
}

TEST_F(TypeLibrary, UnregistrationRemovesExactlyWhatWasWritten) {
  // Neighbours that must survive.
  ASSERT_TRUE(WriteString(HKEY_CLASSES_ROOT, WIDE("Interface\\{11111111-2222-3333-4444-555555555555}"), nullptr,
                          WIDE("Other")));
  ASSERT_TRUE(WriteString(HKEY_CLASSES_ROOT, WIDE("TypeLib\\{11111111-2222-3333-4444-555555555555}\\1.0"), nullptr,
                          WIDE("x")));

  // With nothing registered there is nothing to remove, and the call reports that as an error, not
  // as success.
  EXPECT_EQ(platform::UnregisterTypeLibrary(Library()), TYPE_E_REGISTRYACCESS);  // not registered yet
  ASSERT_EQ(platform::RegisterTypeLibrary(Library()), S_OK);
  // Version parts are spelled in hexadecimal, so minor version 10 becomes "a"; in decimal the key
  // would read 1.10.
  ASSERT_EQ(platform::RegisterTypeLibrary(Library(1, 10)), S_OK);  // a second version, spelled "1.a"
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, libraryKey + WIDE("\\1.a")));

  // The interface keys go with this call although version 1.a was registered later and still
  // stands. Ownership is judged by the library GUID, not by the version.
  ASSERT_EQ(platform::UnregisterTypeLibrary(Library()), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, libraryKey + WIDE("\\1.0")));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, libraryKey + WIDE("\\1.a")));  // the other version keeps the library key
  for (const platform::TypeLibraryInterface& entry : interfaces) {
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, InterfaceKey(entry.iid))) << Narrow(entry.name);
  }

  // An interface that another library took over since is left to it.
  ASSERT_TRUE(WriteString(HKEY_CLASSES_ROOT, InterfaceKey(IID_IMMNotificationClient) + WIDE("\\TypeLib"), nullptr,
                          WIDE("{11111111-2222-3333-4444-555555555555}")));
  // Succeeds although one interface key is already gone and the other now names a different
  // library.
  ASSERT_EQ(platform::UnregisterTypeLibrary(Library(1, 10)), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, libraryKey));  // empty now, so removed
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, InterfaceKey(IID_IMMNotificationClient)));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, WIDE("Interface\\{11111111-2222-3333-4444-555555555555}")));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, WIDE("TypeLib\\{11111111-2222-3333-4444-555555555555}\\1.0")));
  EXPECT_EQ(platform::UnregisterTypeLibrary(Library()), TYPE_E_REGISTRYACCESS);
}

}  // namespace

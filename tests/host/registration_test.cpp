// Registration of the loaded module and its COM server lifetime: the registry entries written
// and removed, the class factory, aggregation and the module lock count.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "module_harness.h"
#include "platform/registry.h"

namespace {

// Checks what registering and unregistering the module does to HKEY_CLASSES_ROOT, then drives its
// class factory through errors, locks, aggregation and the question whether the module can unload.
// Values reads a key into typed raw bytes, and Text and Number build expected values in the same
// form, so whole entries compare with one equality. WriteText plants stale or foreign entries
// before the call under test. The fixture registers the module before each test, so tests start
// with its entries in place, and each must give back its references and server locks before it
// ends.
const WideString kApoEntry = WideString(WIDE("AudioEngine\\AudioProcessingObjects\\")) + kEffectClsidText;
const WideString kClassEntry = WideString(WIDE("CLSID\\")) + kEffectClsidText;
constexpr const WCHAR* kAppIdText = WIDE("{4B6E144D-085B-4222-8BE2-17A94711FBFF}");
constexpr const WCHAR* kTypeLibraryEntry = WIDE("TypeLib\\{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}");

// Equality covers the type and every stored byte, so the same text with another type or without
// its terminator counts as different.
struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const RegistryValue&) const = default;
};

// The stored size includes the terminator: "Both" becomes (4 + 1) x 2 = 10 bytes.
RegistryValue Text(const WideString& text) {
  RegistryValue value{REG_SZ, {}};
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(WCHAR));
  return value;
}

RegistryValue Number(DWORD number) {
  RegistryValue value{REG_DWORD, {}};
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  value.data.assign(bytes, bytes + sizeof(number));
  return value;
}

// Opens the key for reading and creates nothing; an open that fails for another reason also counts
// as absent.
bool KeyExists(const WideString& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Every value of a key under HKEY_CLASSES_ROOT, by name ("" for the default value).
std::map<WideString, RegistryValue> Values(const WideString& path) {
  std::map<WideString, RegistryValue> values;
  HKEY key = nullptr;
  // A missing key gives the same empty map as a key without values; use KeyExists to tell them
  // apart.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    // Both lengths go in as capacity and come back as the size read, so they are set again for
    // each value.
    DWORD nameLength = 256;
    DWORD type = 0;
    BYTE data[2048];
    DWORD size = sizeof(data);
    // Whatever the error, it ends the loop: normally the end of the list, but also a name or data
    // that does not fit its buffer.
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    values[WideString(name, nameLength)] = RegistryValue{type, std::vector<BYTE>(data, data + size)};
  }
  RegCloseKey(key);
  return values;
}

// Gives empty text when the default value is missing, is not REG_SZ or is too short to hold a
// terminator.
WideString DefaultText(const WideString& path) {
  const auto values = Values(path);
  const auto it = values.find(WIDE(""));
  if (it == values.end() || it->second.type != REG_SZ || it->second.data.size() < 2) return {};
  // The size is in bytes and counts the terminator, so 10 bytes give 10 / 2 - 1 = 4 characters.
  return WideString(reinterpret_cast<const WCHAR*>(it->second.data.data()), it->second.data.size() / 2 - 1);
}

// Creates the key when it is missing; a null name writes the default value. A failed ASSERT leaves
// only this helper, so the calling test runs on, already marked as failed.
void WriteText(const WideString& path, const WCHAR* name, const WideString& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

using RegistrationTest = ModuleTest;

TEST_F(RegistrationTest, EffectEntryHoldsExactlyTheTwelveValues) {
  // A value left by an older registration goes, because the entry is written afresh.
  WriteText(kApoEntry, WIDE("LegacyValue"), WIDE("stale"));
  ASSERT_EQ(Module().registerServer(), S_OK);

  const auto values = Values(kApoEntry);
  ASSERT_EQ(values.size(), 12u);
  const auto copyright = values.find(WIDE("Copyright"));
  ASSERT_NE(copyright, values.end());
  EXPECT_EQ(copyright->second.type, REG_SZ);
  EXPECT_GT(copyright->second.data.size(), 2u);
  const std::map<WideString, RegistryValue> expected = {
      {WIDE("FriendlyName"), Text(WIDE("CTARVOKQXAPOGFX"))},
      {WIDE("Copyright"), copyright->second},
      {WIDE("MajorVersion"), Number(1)},
      {WIDE("MinorVersion"), Number(0)},
      {WIDE("Flags"), Number(0xF)},
      {WIDE("MinInputConnections"), Number(1)},
      {WIDE("MaxInputConnections"), Number(1)},
      {WIDE("MinOutputConnections"), Number(1)},
      {WIDE("MaxOutputConnections"), Number(1)},
      {WIDE("MaxInstances"), Number(0xFFFFFFFF)},
      {WIDE("NumAPOInterfaces"), Number(1)},
      {WIDE("APOInterface0"), Text(WIDE("{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}"))},
  };
  EXPECT_TRUE(values == expected);
}

TEST_F(RegistrationTest, ClassAppIdAndTypeLibraryEntries) {
  // Re-registration replaces the class key as a whole.
  WriteText(kClassEntry + WIDE("\\LocalServer32"), nullptr, WIDE("stale.exe"));
  ASSERT_EQ(Module().registerServer(), S_OK);

  EXPECT_EQ(DefaultText(kClassEntry), WIDE("TARVOKQXAPOGFX Class"));
  EXPECT_FALSE(KeyExists(kClassEntry + WIDE("\\LocalServer32")));
  const auto server = Values(kClassEntry + WIDE("\\InprocServer32"));
  // The two values are the default one, which holds the module's path, and ThreadingModel.
  EXPECT_EQ(server.size(), 2u);
  EXPECT_EQ(DefaultText(kClassEntry + WIDE("\\InprocServer32")), ModulePath());
  ASSERT_TRUE(server.count(WIDE("ThreadingModel")));
  EXPECT_TRUE(server.at(WIDE("ThreadingModel")) == Text(WIDE("Both")));

  EXPECT_EQ(DefaultText(WideString(WIDE("AppID\\")) + kAppIdText), WIDE("TARVOKQXAPO"));
  const auto appId = Values(WIDE("AppID\\TARVOKQXAPO.DLL"));
  ASSERT_TRUE(appId.count(WIDE("AppID")));
  EXPECT_TRUE(appId.at(WIDE("AppID")) == Text(kAppIdText));

  EXPECT_EQ(DefaultText(WideString(kTypeLibraryEntry) + WIDE("\\1.0")), WIDE("TARVOKQXAPODlllib"));
#if !defined(_WIN32)
  // Windows registers interface keys only for automation interfaces, which these are not.
  EXPECT_TRUE(KeyExists(WIDE("Interface\\{FD7F2B29-24D0-4B5C-B177-592C39F9CA10}")));
#endif
}

TEST_F(RegistrationTest, RegistrationRestoresTheCallersLocale) {
  // The locale belongs to the calling thread, so a change made during registration would outlast
  // the call unless it were undone.
  constexpr LCID kCallerLocale = 0x409;
  ASSERT_TRUE(SetThreadLocale(kCallerLocale));
  ASSERT_EQ(Module().registerServer(), S_OK);
  EXPECT_EQ(GetThreadLocale(), kCallerLocale);
}

TEST_F(RegistrationTest, UnregistrationRemovesTheEffectAndClassButKeepsAppIdAndOthers) {
  // Entries of other software share the parent keys and must survive.
  const WideString otherApo = WIDE("AudioEngine\\AudioProcessingObjects\\{11111111-2222-3333-4444-555555555555}");
  const WideString otherClass = WIDE("CLSID\\{11111111-2222-3333-4444-555555555555}");
  WriteText(otherApo, WIDE("FriendlyName"), WIDE("Other"));
  WriteText(otherClass, nullptr, WIDE("Other Class"));

  ASSERT_EQ(Module().unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(kApoEntry));
  EXPECT_FALSE(KeyExists(kClassEntry));
  EXPECT_FALSE(KeyExists(kTypeLibraryEntry));
  EXPECT_TRUE(KeyExists(otherApo));
  EXPECT_EQ(DefaultText(otherClass), WIDE("Other Class"));
  EXPECT_EQ(DefaultText(WideString(WIDE("AppID\\")) + kAppIdText), WIDE("TARVOKQXAPO"));
  EXPECT_TRUE(KeyExists(WIDE("AppID\\TARVOKQXAPO.DLL")));

  // Creation looks the class up in the registry, so it fails although the module is still loaded
  // in this process.
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kEffectClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
}

TEST_F(RegistrationTest, UnregistrationWithoutTheEffectEntryReportsFileNotFound) {
  ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, kApoEntry.c_str()), ERROR_SUCCESS);
  // The missing entry is reported, yet the rest of the work is still done: the class key is gone
  // afterwards.
  EXPECT_EQ(Module().unregisterServer(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), 0x80070002u);
  EXPECT_FALSE(KeyExists(kClassEntry));
}

// ---- Class factory and module lifetime ---------------------------------------------------------

class FactoryTest : public ModuleTest {
 protected:
  // Hands over one reference that the caller must release. A failure is recorded without stopping
  // the test and leaves null, so callers check the pointer before using it.
  IClassFactory* GetFactory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(Module().getClassObject(kEffectClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }
};

TEST_F(FactoryTest, ClassObjectErrors) {
  EXPECT_EQ(Module().getClassObject(kEffectClsid, IID_IClassFactory, nullptr), E_POINTER);
  // Starting from a non-null value shows that the failing call itself clears the pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(Module().getClassObject(CLSID_StandardEnhancementsEffect, IID_IClassFactory, &object),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  // The class is the right one here, but its factory does not offer the requested interface.
  EXPECT_EQ(Module().getClassObject(kEffectClsid, IID_IAudioProcessingObject, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(FactoryTest, OneFactoryServesEveryRequest) {
  IClassFactory* first = GetFactory();
  ASSERT_NE(first, nullptr);
  // Sized before the threads start and never resized, so each thread can write its own slot
  // through a reference without a lock.
  std::vector<IClassFactory*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (IClassFactory*& slot : seen) {
    threads.emplace_back([&slot] {
      Module().getClassObject(kEffectClsid, IID_IClassFactory, reinterpret_cast<void**>(&slot));
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Each successful request added a reference, so each is released here; afterwards only the one
  // in `first` keeps the module from unloading.
  for (IClassFactory* factory : seen) {
    EXPECT_EQ(factory, first);
    if (factory != nullptr) factory->Release();
  }
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE) << "a client still holds the factory";
  first->Release();
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

TEST_F(FactoryTest, ServerLocksAndLivingObjectsKeepTheModule) {
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
  IClassFactory* factory = GetFactory();
  ASSERT_NE(factory, nullptr);
  // Locked twice to show that locks are counted: each one needs its own unlock.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  IAudioProcessingObject* effect = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, reinterpret_cast<void**>(&effect)), S_OK);
  // From here no factory reference is held by the test; the two locks and the effect keep the
  // module.
  factory->Release();
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);

  // Held by the object alone, once both server locks are undone.
  IClassFactory* again = GetFactory();
  // The locks belong to the module rather than to one factory reference, so a reference fetched
  // later can undo them.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  EXPECT_EQ(again->LockServer(FALSE), S_OK);
  again->Release();
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  effect->Release();
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

TEST_F(FactoryTest, CreateInstanceErrors) {
  IClassFactory* factory = GetFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IAudioProcessingObject, nullptr), E_POINTER);
  void* object = reinterpret_cast<void*>(1);
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);  // any object: it is refused before use
  // With an outer object only IUnknown may be requested, because the creator needs the inner
  // identity; another interface is refused and the pointer cleared.
  EXPECT_EQ(factory->CreateInstance(outer, IID_IAudioProcessingObject, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  factory->Release();
  // The object made for the refused interface is gone again.
  EXPECT_EQ(Module().canUnloadNow(), S_OK);
}

// An outer object that aggregates the effect: it answers IUnknown itself and counts references.
class OuterObject final : public IUnknown {
 public:
  // Only IUnknown is answered here, which gives the aggregate a single identity. Other interfaces
  // come from the inner object, so `inner` must be set before one is requested.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Reaching zero destroys nothing, so the count can be read after the last release.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  std::atomic<ULONG> references{1};  // the test's own reference; the object lives on the stack
  IUnknown* inner = nullptr;         // the aggregated effect's own identity
};

TEST_F(FactoryTest, AggregatedEffectDelegatesToItsOuterObject) {
  IClassFactory* factory = GetFactory();
  ASSERT_NE(factory, nullptr);
  OuterObject outer;
  // The inner identity's reference is the test's own and is released at the end; it does not count
  // on the outer object.
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  factory->Release();
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_NE(outer.inner, static_cast<IUnknown*>(&outer));

  IAudioProcessingObject* apo = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IAudioProcessingObject, reinterpret_cast<void**>(&apo)), S_OK);
  EXPECT_EQ(outer.references, 2u) << "an interface of the aggregate counts on the outer object";
  IUnknown* identity = nullptr;
  // The effect's interface passes the question to the outer object, which answers with itself and
  // counts one more: 2 becomes 3 until the release below.
  ASSERT_EQ(apo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer)) << "the aggregate's identity is the outer object";
  identity->Release();
  IAudioProcessingObjectRT* rt = nullptr;
  ASSERT_EQ(apo->QueryInterface(IID_IAudioProcessingObjectRT, reinterpret_cast<void**>(&rt)), S_OK);
  EXPECT_EQ(rt->CalcOutputFrames(480), 480u);
  rt->Release();
  apo->Release();
  // The `rt` interface raised the count from 2 to 3 and its release took it back; releasing `apo`
  // leaves only the starting reference.
  EXPECT_EQ(outer.references, 1u);

  // Asked directly, the inner identity does not delegate: it returns itself, unlike the same
  // question put to `apo` above.
  IUnknown* innerAgain = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&innerAgain)), S_OK);
  EXPECT_EQ(innerAgain, outer.inner) << "the inner identity answers IUnknown with itself";
  innerAgain->Release();
  // The outer count is back at its start, so it is the inner reference alone that still keeps the
  // effect and the module.
  EXPECT_EQ(Module().canUnloadNow(), S_FALSE);
  outer.inner->Release();
  EXPECT_EQ(Module().canUnloadNow(), S_OK) << "releasing the inner identity destroys the aggregate";
}

}  // namespace

/*
 * Exercises the audio endpoint enumerator, its collections and its devices against render
 * endpoints that live as registry keys. The fixture resets the registry and then creates an
 * enumerator through CoCreateInstance; tests add endpoints with AddRenderEndpoint, look at them
 * through the interfaces, and at times write or read the registry directly to compare both views.
 * Notification clients sit in a list shared by the whole process, so those tests measure against
 * the count they found at the start and unregister what they added.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com_test_support.h"
#include "platform/mmdevice.h"
#include "platform/testing.h"

namespace {

using com_test::Narrow;
using com_test::Ref;

const WideString kRender = platform::devices::kRenderEndpointsPath;

// Endpoint GUIDs, deliberately in upper case where the registry key is: ids come out lower case.
const WideString kActiveA = WIDE("{0A1B2C3D-AAAA-4BBB-8CCC-0123456789AB}");
// Already lower case, unlike the others, so one enumeration covers both spellings of a registry
// key.
const WideString kActiveB = WIDE("{1f2e3d4c-bbbb-4ccc-8ddd-ba9876543210}");
const WideString kDisabled = WIDE("{2A2A2A2A-CCCC-4DDD-8EEE-000000000001}");
const WideString kUnplugged = WIDE("{3B3B3B3B-DDDD-4EEE-8FFF-000000000002}");

// Works on its own copy, so the constants keep their case. Adding 32 maps 'D', 68, to 'd', 100;
// other characters stay as they are, which is enough for GUID text.
WideString Lower(WideString text) {
  for (WCHAR& c : text) {
    if (c >= WIDE('A') && c <= WIDE('Z')) c = static_cast<WCHAR>(c + 32);
  }
  return text;
}

// Builds the id the enumerator is expected to report: a fixed prefix for the render direction,
// then the GUID in lower case, whatever the case of its key.
WideString IdOf(const WideString& guid) { return WIDE("{0.0.0.00000000}.") + Lower(guid); }

// The registry is reset before the enumerator is created. A fatal failure in SetUp keeps the test
// body from running, so tests can use the enumerator without checking it.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::registry::Reset();
    platform::testing::ResetStandardEffect();
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                               enumerator.outVoid()),
              S_OK);
  }

  // The GUIDs start with 0, 1, 2 and 3 in the order they are added, so sorting by name and order
  // of creation agree on the sequence that tests expect.
  void AddMachine() {
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kActiveA, DEVICE_STATE_ACTIVE));
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kActiveB, DEVICE_STATE_ACTIVE));
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kDisabled, DEVICE_STATE_DISABLED));
    ASSERT_TRUE(platform::devices::AddRenderEndpoint(kUnplugged, DEVICE_STATE_UNPLUGGED));
    // Keys that are no endpoints: a name that is no GUID, and a GUID key without DeviceState.
    ASSERT_TRUE(com_test::WriteDword(HKEY_LOCAL_MACHINE, kRender + WIDE("\\Defaults"), WIDE("DeviceState"), 1));
    // Writing into the Properties subkey also creates the GUID key above it, but gives that key no
    // DeviceState. It looks like an endpoint by name only.
    ASSERT_TRUE(com_test::WriteString(HKEY_LOCAL_MACHINE,
                                      kRender + WIDE("\\{4C4C4C4C-EEEE-4FFF-8000-000000000003}\\Properties"),
                                      WIDE("x"), WIDE("y")));
  }

  // The ids of a collection, in its order.
  static std::vector<WideString> Ids(IMMDeviceCollection* collection) {
    std::vector<WideString> ids;
    UINT count = 0;
    EXPECT_EQ(collection->GetCount(&count), S_OK);
    for (UINT i = 0; i < count; ++i) {
      Ref<IMMDevice> device;
      // The Ref lives for one round of the loop, so each device is released before the next one is
      // fetched.
      EXPECT_EQ(collection->Item(i, device.out()), S_OK);
      LPWSTR id = nullptr;
      EXPECT_EQ(device->GetId(&id), S_OK);
      // The id is task memory owned by the caller, so it is copied here before it is freed.
      ids.emplace_back(id);
      CoTaskMemFree(id);
    }
    return ids;
  }

  Ref<IMMDeviceEnumerator> enumerator;
};

TEST_F(Devices, EnumerationSelectsByStateAndSpellsIdsInLowerCase) {
  AddMachine();
  struct Case {
    DWORD mask;
    std::vector<WideString> guids;
  };
  // States are single bits and the mask may join several: disabled is 2 and unplugged is 8, so the
  // second row asks for 10. The row without matches expects an empty collection and not an error.
  const Case cases[] = {
      {DEVICE_STATE_ACTIVE, {kActiveA, kActiveB}},
      {DEVICE_STATE_DISABLED | DEVICE_STATE_UNPLUGGED, {kDisabled, kUnplugged}},
      {DEVICE_STATE_NOTPRESENT, {}},
      {DEVICE_STATEMASK_ALL, {kActiveA, kActiveB, kDisabled, kUnplugged}},
  };
  for (const Case& c : cases) {
    Ref<IMMDeviceCollection> collection;
    ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, c.mask, collection.out()), S_OK) << c.mask;
    std::vector<WideString> expected;
    for (const WideString& guid : c.guids) expected.push_back(IdOf(guid));
    // Compares whole lists, so the order counts, and the two stray keys from AddMachine would show
    // up as extra entries.
    EXPECT_EQ(Ids(collection.get()), expected) << "mask " << c.mask;
  }
  // Only render endpoints exist here, and asking for capture still succeeds with an empty
  // collection.
  Ref<IMMDeviceCollection> capture;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATEMASK_ALL, capture.out()), S_OK);
  // Starts at 7 so that the zero has to come from the call.
  UINT count = 7;
  EXPECT_EQ(capture->GetCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(Devices, EnumerationIsASnapshotAndChecksItsArguments) {
  AddMachine();
  Ref<IMMDeviceCollection> collection;
  ASSERT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.out()), S_OK);
  // Added after the collection was taken, which must go on reporting the two active endpoints it
  // found.
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(WIDE("{5D5D5D5D-0000-4000-8000-000000000004}")));
  UINT count = 0;
  EXPECT_EQ(collection->GetCount(&count), S_OK);
  EXPECT_EQ(count, 2u);
  IMMDevice* device = reinterpret_cast<IMMDevice*>(1);
  // Two entries have the indexes 0 and 1, so 2 is the first one out of range. The marker value in
  // the pointer shows that the failure clears the output.
  EXPECT_EQ(collection->Item(2, &device), E_INVALIDARG);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(collection->Item(0, nullptr), E_POINTER);
  EXPECT_EQ(collection->GetCount(nullptr), E_POINTER);

  IMMDeviceCollection* none = reinterpret_cast<IMMDeviceCollection*>(1);
  // The enumerator's count constant lies one past the last valid direction.
  EXPECT_EQ(enumerator->EnumAudioEndpoints(EDataFlow_enum_count, DEVICE_STATE_ACTIVE, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  // The four known states fill the bits up to 0x0F, so 0x10 is a bit outside the mask and is
  // refused, not ignored.
  EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, 0x10, &none), E_INVALIDARG);
  EXPECT_EQ(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, nullptr), E_POINTER);
}

TEST_F(Devices, DeviceOpensItsPropertiesAndIsFoundById) {
  AddMachine();
  Ref<IMMDevice> device;
  // Any letter case of the id names the same endpoint.
  const WideString upperId = WIDE("{0.0.0.00000000}.") + kActiveA;
  ASSERT_EQ(enumerator->GetDevice(upperId.c_str(), device.out()), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(device->GetId(&id), S_OK);
  // The id comes back in lower case although it was asked for in upper case.
  EXPECT_EQ(WideString(id), WIDE("{0.0.0.00000000}.{0a1b2c3d-aaaa-4bbb-8ccc-0123456789ab}"));
  CoTaskMemFree(id);
  DWORD state = 0;
  EXPECT_EQ(device->GetState(&state), S_OK);
  EXPECT_EQ(state, DEVICE_STATE_ACTIVE);

  Ref<IPropertyStore> properties;
  ASSERT_EQ(device->OpenPropertyStore(STGM_READ, properties.out()), S_OK);
  PROPVARIANT value;
  ASSERT_EQ(properties->GetValue(PKEY_AudioEndpoint_GUID, &value), S_OK);
  ASSERT_EQ(value.vt, VT_LPWSTR);
  // Unlike the id, this property keeps the case in which the endpoint was added.
  EXPECT_EQ(WideString(value.pwszVal), kActiveA);  // the GUID as the endpoint was written
  // Frees the string before the same variable is filled again below.
  PropVariantClear(&value);

  // The store is the endpoint's Properties key: other writers' values show through it.
  ASSERT_TRUE(com_test::WriteDword(HKEY_LOCAL_MACHINE, kRender + WIDE("\\") + kActiveA + WIDE("\\Properties"),
                                   WIDE("{5b4711da-f606-4aeb-9ff3-bbee32c6dbd7},6"), 1));
  // The property key maps to a value name made of the GUID in lower case, a comma and the number,
  // here ending in ",6". The store was opened before that value was written, so it reads the
  // registry on each request.
  ASSERT_EQ(properties->GetValue(PROPERTYKEY{{0x5B4711DA, 0xF606, 0x4AEB, {0x9F, 0xF3, 0xBB, 0xEE, 0x32, 0xC6, 0xDB,
                                                                           0xD7}},
                                             6},
                                 &value),
            S_OK);
  EXPECT_EQ(value.vt, VT_UI4);

  // The state is read when asked.
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kActiveA, DEVICE_STATE_DISABLED));
  // Adding an endpoint that already exists rewrites its DeviceState, so the same device object now
  // reports another state.
  EXPECT_EQ(device->GetState(&state), S_OK);
  EXPECT_EQ(state, DEVICE_STATE_DISABLED);

  // Disabled endpoints are found by id too; unknown or malformed ids are not.
  Ref<IMMDevice> disabled;
  EXPECT_EQ(enumerator->GetDevice(IdOf(kDisabled).c_str(), disabled.out()), S_OK);
  // Except for the first, these are faults of form, and they get the same answer as an unknown
  // endpoint. Only a null id is a pointer error.
  const WideString bad[] = {
      WIDE("{0.0.0.00000000}.{99999999-0000-4000-8000-000000000000}"),  // no such endpoint
      WIDE("{0.0.1.00000000}.") + Lower(kActiveA),                      // a capture id
      Lower(kActiveA),                                                  // no prefix
      WIDE("{0.0.0.00000000}.{0a1b2c3d-aaaa-4bbb-8ccc-0123456789ab"),   // cut short
      WIDE("{0.0.0.00000000}.Defaults"),
  };
  for (const WideString& text : bad) {
    IMMDevice* none = reinterpret_cast<IMMDevice*>(1);
    EXPECT_EQ(enumerator->GetDevice(text.c_str(), &none), E_NOTFOUND) << Narrow(text);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(enumerator->GetDevice(nullptr, disabled.out()), E_POINTER);
}

TEST_F(Devices, DefaultEndpointIsTheFirstActiveOne) {
  IMMDevice* none = reinterpret_cast<IMMDevice*>(1);
  // With no endpoint at all there is no default, and the output is cleared.
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &none), E_NOTFOUND);
  EXPECT_EQ(none, nullptr);
  // A disabled endpoint on its own does not become the default.
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kDisabled, DEVICE_STATE_DISABLED));
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &none), E_NOTFOUND);

  AddMachine();
  Ref<IMMDevice> device;
  // The role makes no difference to which endpoint is expected: the first active one.
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, device.out()), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(device->GetId(&id), S_OK);
  EXPECT_EQ(WideString(id), IdOf(kActiveA));
  CoTaskMemFree(id);
  // Capture is a valid direction that has no endpoint here, whereas eAll names no single direction
  // and is refused as an argument.
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.out()), E_NOTFOUND);
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eAll, eConsole, device.out()), E_INVALIDARG);
}

TEST_F(Devices, AddRenderEndpointWritesTheRegistryLayout) {
  ASSERT_TRUE(platform::devices::AddRenderEndpoint(kActiveB, DEVICE_STATE_UNPLUGGED));
  const auto state = com_test::ReadValue(HKEY_LOCAL_MACHINE, kRender + WIDE("\\") + kActiveB, WIDE("DeviceState"));
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->type, REG_DWORD);
  // The registry holds a DWORD with its lowest byte first, so the state 8 is stored as 8, 0, 0, 0.
  EXPECT_EQ(state->data, (std::vector<BYTE>{DEVICE_STATE_UNPLUGGED, 0, 0, 0}));
  // The value name is the text form of PKEY_AudioEndpoint_GUID: its GUID in lower case, a comma
  // and its number, 4.
  EXPECT_EQ(com_test::ReadString(HKEY_LOCAL_MACHINE, kRender + WIDE("\\") + kActiveB + WIDE("\\Properties"),
                                 WIDE("{1da5d803-d492-4edd-8c23-e0c0ffee7f0e},4")),
            kActiveB);
  // A name has to be a complete GUID in braces; the second entry lacks nothing but the braces.
  for (const WCHAR* bad : {WIDE(""), WIDE("0A1B2C3D-AAAA-4BBB-8CCC-0123456789AB"), WIDE("{not-a-guid}")}) {
    EXPECT_FALSE(platform::devices::AddRenderEndpoint(bad)) << Narrow(bad);
  }
}

// A notification client that only counts its references.
class CountingClient final : public IMMNotificationClient {
 public:
  // Hands out a counted reference for the two interfaces it knows and clears the output for any
  // other.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  // Does not delete the object at zero, because the clients live on the stack or in a vector of
  // the test.
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

  std::atomic<ULONG> references{1};  // the test's own reference
};

TEST_F(Devices, NotificationClientsAreHeldWhileRegistered) {
  // The list may already hold clients from elsewhere in the process, so later counts are relative
  // to this one.
  const std::size_t before = platform::devices::RegisteredNotificationClientCount();
  CountingClient first;
  CountingClient second;
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&first), S_OK);
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&second), S_OK);
  EXPECT_EQ(platform::devices::RegisteredNotificationClientCount(), before + 2);
  // Registration takes one reference of its own: 1 from the test plus 1 from the list.
  EXPECT_EQ(first.references, 2u);
  EXPECT_EQ(second.references, 2u);

  // The list is the process's: another enumerator unregisters what this one registered.
  Ref<IMMDeviceEnumerator> other;
  ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, other.outVoid()),
            S_OK);
  EXPECT_EQ(other->UnregisterEndpointNotificationCallback(&first), S_OK);
  EXPECT_EQ(first.references, 1u);
  EXPECT_EQ(platform::devices::RegisteredNotificationClientCount(), before + 1);
  // A second removal finds nothing and must not release again, or the count would fall to 0 while
  // the test still holds its reference.
  EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&first), E_NOTFOUND);
  EXPECT_EQ(first.references, 1u);

  enumerator.Reset();  // releasing the enumerator does not drop the registration
  EXPECT_EQ(platform::devices::RegisteredNotificationClientCount(), before + 1);
  EXPECT_EQ(other->UnregisterEndpointNotificationCallback(&second), S_OK);
  EXPECT_EQ(second.references, 1u);
  EXPECT_EQ(platform::devices::RegisteredNotificationClientCount(), before);
  EXPECT_EQ(other->RegisterEndpointNotificationCallback(nullptr), E_POINTER);
  EXPECT_EQ(other->UnregisterEndpointNotificationCallback(nullptr), E_POINTER);
}

TEST_F(Devices, ConcurrentRegistrationsBalance) {
  const std::size_t before = platform::devices::RegisteredNotificationClientCount();
  constexpr int kThreads = 6;
  // Created at full size and never grown: the list keeps the addresses of these clients, and their
  // atomic counter makes them impossible to copy.
  std::vector<CountingClient> clients(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop changes it while threads are already
    // running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Failures are counted in an atomic and asserted once after the join.
        if (enumerator->RegisterEndpointNotificationCallback(&clients[t]) != S_OK) ++failures;
        if (enumerator->UnregisterEndpointNotificationCallback(&clients[t]) != S_OK) ++failures;
      }
      // Leaves one registration per thread in place, so the final count is before + 6 and each
      // client ends with 2 references. A lost update in the 200 rounds would upset either number.
      if (enumerator->RegisterEndpointNotificationCallback(&clients[t]) != S_OK) ++failures;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(platform::devices::RegisteredNotificationClientCount(), before + kThreads);
  for (CountingClient& client : clients) {
    EXPECT_EQ(client.references, 2u);
    EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&client), S_OK);
    EXPECT_EQ(client.references, 1u);
  }
  EXPECT_EQ(platform::devices::RegisteredNotificationClientCount(), before);
}

TEST_F(Devices, EnumeratorIsAPlainBuiltInClass) {
  IUnknown* outer = enumerator.get();
  void* object = reinterpret_cast<void*>(1);
  // Asking for IUnknown is the correct form for aggregation, so the refusal is due to the outer
  // object alone.
  EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, outer, CLSCTX_ALL, IID_IUnknown, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  // The class exists but does not implement this interface, so the error differs from that of an
  // unknown class.
  EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDevice, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // COM asks only that IUnknown is the same pointer each time. This goes further and expects it at
  // the address of the enumerator interface itself.
  Ref<IUnknown> unknown;
  ASSERT_EQ(enumerator->QueryInterface(IID_IUnknown, unknown.outVoid()), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(enumerator.get()));
}

}  // namespace

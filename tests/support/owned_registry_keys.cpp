#include "tests/support/owned_registry_keys.h"

#include <iterator>

namespace test_support {
namespace {

using platform::registry::OwnedKey;

const OwnedKey kOwnedKeys[] = {
    // The effect's settings and presets, and the tests' own keys.
    {HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Mirelund")},
    {HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\TarvokTest")},
    // The endpoints of the engine and module tests: their property keys, no device of the system.
    {HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                              "{5e0d21c4-8a37-4b19-a6f2-93c0d4e1b7a8}")},
    {HKEY_LOCAL_MACHINE, WIDE("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\"
                              "{5f1d6e2a-7c3b-4a9e-9d10-2b6c8e4f0a11}")},
    // The module's registration.
    {HKEY_CLASSES_ROOT, WIDE("AudioEngine\\AudioProcessingObjects\\{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}")},
    {HKEY_CLASSES_ROOT, WIDE("CLSID\\{AA0B903A-42B1-4CD3-BCCB-A6C8E15265BE}")},
    {HKEY_CLASSES_ROOT, WIDE("AppID\\{4B6E144D-085B-4222-8BE2-17A94711FBFF}")},
    {HKEY_CLASSES_ROOT, WIDE("AppID\\TARVOKQXAPO.DLL")},
    {HKEY_CLASSES_ROOT, WIDE("TypeLib\\{2E95F9A0-CEDB-49D3-8FAF-05AE6E667DEE}")},
};

}  // namespace

std::span<const OwnedKey> OwnedRegistryKeys() { return {kOwnedKeys, std::size(kOwnedKeys)}; }

}  // namespace test_support

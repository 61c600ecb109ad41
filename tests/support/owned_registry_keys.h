// The registry keys that the test programs write, and the module they register writes: all that a
// clean machine lacks. On Windows, where the registry is the system's, every test program names
// them to the platform before its first test, so that platform::registry::Reset removes these and
// nothing else.
#pragma once

#include <span>

#include "platform/registry.h"

namespace test_support {

std::span<const platform::registry::OwnedKey> OwnedRegistryKeys();

}  // namespace test_support

// A clean machine for tests on Windows: the registry is the system's, so only the keys that the
// caller names are removed, never anything else.
#include "platform/registry.h"

namespace {

std::span<const platform::registry::OwnedKey> ownedKeys;  // set once, before the first Reset

}  // namespace

namespace platform::registry {

void SetOwnedKeys(std::span<const OwnedKey> keys) { ownedKeys = keys; }

void Reset() {
  for (const OwnedKey& key : ownedKeys) RegDeleteTreeW(key.root, key.path);
}

}  // namespace platform::registry

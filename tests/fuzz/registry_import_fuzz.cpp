// Arbitrary bytes as a registry file: the importer applies all of it or nothing, and what it
// applied exports to text that imports again to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::registry::Reset();
  static const std::string empty = platform::registry::ExportText();
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::registry::ImportError error;
  const bool imported = platform::registry::ImportText(text, &error);
  const std::string exported = platform::registry::ExportText();
  if (!imported) {
    // Nothing of a rejected file is applied.
    CHECK(exported == empty);
    return 0;
  }
  platform::registry::Reset();
  platform::registry::ImportError again;
  CHECK(platform::registry::ImportText(exported, &again));
  CHECK(platform::registry::ExportText() == exported);
  return 0;
}

// Small helpers over the platform registry for the control paths on the audio engine's side (the
// tool's, and the machines that tests and benchmarks write): an owning key handle and typed reads
// and writes that throw Failure with the key's path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace tarvok {

class RegistryKey {
 public:
  RegistryKey() = default;
  explicit RegistryKey(HKEY handle) : key(handle) {}
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;

  // The key opened for reading, or an empty handle when it does not exist.
  static RegistryKey OpenForReading(HKEY root, const WideString& path);
  // The key created (with its parents) or opened for writing; throws Failure.
  static RegistryKey CreateForWriting(HKEY root, const WideString& path);

  HKEY Get() const { return key; }
  explicit operator bool() const { return key != nullptr; }

 private:
  HKEY key = nullptr;  // open handle, or null
};

// "HKEY_LOCAL_MACHINE\..." for messages.
std::string RegistryPathText(HKEY root, const WideString& path);

bool KeyExists(HKEY root, const WideString& path);

void WriteDword(HKEY root, const WideString& path, const WideString& name, uint32_t value);
void WriteBinary(HKEY root, const WideString& path, const WideString& name,
                 const std::vector<unsigned char>& bytes);

// Reads a REG_DWORD; empty when the key or value is missing or of another type.
std::optional<uint32_t> ReadDword(HKEY root, const WideString& path, const WideString& name);
// Reads a REG_BINARY; empty when the key or value is missing or of another type.
std::optional<std::vector<unsigned char>> ReadBinary(HKEY root, const WideString& path,
                                                     const WideString& name);

// Names of the direct subkeys, in the order the registry lists them.
std::vector<WideString> SubkeyNames(HKEY root, const WideString& path);

}  // namespace tarvok
